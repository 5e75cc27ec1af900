/*
 * Runs lighttpd on one kit host for end-to-end tests. The constructor copies the login CGI into
 * the document root and writes the accepted users beside it. It then generates a config, starts
 * lighttpd inside the host's namespace and waits for the port. After that, Put only writes files
 * under the document root, which lighttpd serves as they stand. Requests rereads the access log on
 * every call. ZipOf builds archive bytes in memory for tests to Put.
 */
#include "quendra/e2e/kit/schoolserver.h"

#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quendra {

namespace fs = std::filesystem;

namespace e2e {

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open and a failed write both end in the exception.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

SchoolServer::SchoolServer(const KitHosts& kit, int host, const fs::path& folder, const Users& users)
    : folder_(folder), docRoot_(folder / "www"), address_(KitHosts::Address(host)) {
  const fs::path page = docRoot_ / "schools" / "login" / "index.php";
  fs::create_directories(page.parent_path());
  // The page gets execute permission below because cgi.assign maps ".php" to "", which makes
  // mod_cgi run it directly.
  fs::copy_file(LOGIN_CGI_PATH, page, fs::copy_options::overwrite_existing);
  fs::permissions(page, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  std::string expected;
  // Writes the user, then the password, one per line: {anna, viola} gives "anna\nviola\n".
  for (const auto& [user, password] : users) expected += user + "\n" + password + "\n";
  WriteFile(page.parent_path() / "expected.txt", expected);

  // The "%r %s" log format writes the request line and the status, for example "GET /x HTTP/1.1
  // 200". These are the lines that Requests returns and that tests compare whole.
  WriteFile(folder_ / "lighttpd.conf", "server.document-root = \"" + docRoot_.string() +
                                           "\"\n"
                                           "server.bind = \"" +
                                           address_ +
                                           "\"\n"
                                           "server.port = " +
                                           std::to_string(kPort) +
                                           "\n"
                                           "server.errorlog = \"" +
                                           (folder_ / "lighttpd.err").string() +
                                           "\"\n"
                                           "server.modules = (\"mod_cgi\", \"mod_accesslog\")\n"
                                           "accesslog.filename = \"" +
                                           (folder_ / "access.log").string() +
                                           "\"\n"
                                           "accesslog.format = \"%r %s\"\n"
                                           "server.max-keep-alive-requests = 0\n"
                                           "mimetype.assign = (\"\" => \"application/octet-stream\")\n"
                                           "cgi.assign = (\".php\" => \"\")\n");
  // The argument vector is the kit's "ip netns exec" prefix, then "lighttpd -D -f <conf>". This
  // keeps lighttpd in the foreground inside the host's namespace, where ChildProcess holds it.
  std::vector<std::string> argv = kit.Exec(host);
  for (const char* word : {"lighttpd", "-D", "-f"}) argv.push_back(word);
  argv.push_back((folder_ / "lighttpd.conf").string());
  const std::string log = (folder_ / "lighttpd.log").string();
  server_ = std::make_unique<testsupport::ChildProcess>(argv, log);
  // The limit scales with Slowdown. The connect is made from inside the host to its own kit
  // address, the one Url uses.
  if (!kit.WaitForPort(host, kPort, testsupport::kServerStartLimit * Slowdown()))
    throw std::runtime_error("lighttpd did not come up on the kit host; see " + log);
}

std::string SchoolServer::Url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(kPort) + "/" + path;
}

void SchoolServer::Put(const std::string& name, const std::string& bytes) const { WriteFile(docRoot_ / name, bytes); }

std::vector<std::string> SchoolServer::Requests() const {
  std::ifstream in(folder_ / "access.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& files) {
  wxMemoryOutputStream memory;
  {
    wxZipOutputStream zip(memory, 0);
    for (const auto& [name, bytes] : files) {
      zip.PutNextEntry(wxString::FromUTF8(name));
      zip.Write(bytes.data(), bytes.size());
    }
    zip.Close();
  }
  std::string out(memory.GetSize(), '\0');
  memory.CopyTo(out.data(), out.size());
  return out;
}

}  // namespace e2e

}  // namespace quendra
