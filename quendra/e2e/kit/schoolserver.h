#pragma once
// SchoolServer: the school's web server for tests with whole clients:
// lighttpd on one host of a kit, answering the login page
// "schools/login/index.php" (the test login page, which accepts the users
// given) and serving whatever the test puts in its document root (the
// lessons' material).
//
// Owns its folder's configuration and the lighttpd process, which runs on
// the kit host and is ended by the destructor (or with the kit). The
// constructor throws when the server does not come up.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quendra/e2e/kit/kithosts.h"
#include "tools/testsupport/localservers.h"

namespace quendra {

namespace e2e {

class SchoolServer {
 public:
  using Users = std::vector<std::pair<std::string, std::string>>;  // user, password

  SchoolServer(const KitHosts& kit, int host, const std::filesystem::path& folder, const Users& users);

  // "http://198.18.0.<host>:8080/" followed by `path`.
  std::string Url(const std::string& path = "") const;
  const std::filesystem::path& DocRoot() const { return docRoot_; }
  // Puts a file under the document root.
  void Put(const std::string& name, const std::string& bytes) const;
  // The paths that lighttpd answered, from its access log, in order.
  std::vector<std::string> Requests() const;

  static constexpr int kPort = 8080;

 private:
  std::filesystem::path folder_;
  std::filesystem::path docRoot_;
  std::string address_;
  std::unique_ptr<testsupport::ChildProcess> server_;
};

// The bytes of a zip archive holding the named files (stored, no
// compression).
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace e2e

}  // namespace quendra
