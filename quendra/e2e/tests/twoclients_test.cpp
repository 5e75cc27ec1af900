// Two whole clients end to end: each quendra_e2e runs on its own host of
// the several-hosts kit under its own X server, the school's web server
// (login page and lesson material) on a third host. The test drives the
// clients through their test control and reads what their windows show.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2eclient.h"
#include "kithosts.h"
#include "schoolserver.h"
#include "testsupport.h"

namespace {

using e2e::E2eClient;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Bounds of the waits; each only detects a hang. Discovery and a group join
// take a few seconds; the limits grow under the sanitizers.
constexpr auto kStep = 60s;
constexpr auto kNetwork = 120s;

constexpr int kFirstHost = 1;
constexpr int kSecondHost = 2;
constexpr int kServerHost = 3;

bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Joined(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

class TwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<e2e::KitHosts>(3);
    server_ = std::make_unique<e2e::SchoolServer>(*kit_, kServerHost, serverFolder_.path(),
                                                  e2e::SchoolServer::Users{{"anna", "viola"}, {"ben", "cello"}});
  }

  void TearDown() override {
    // Pictures of both windows as they ended, kept in the output folder.
    for (auto& c : clients_) {
      if (!c) continue;
      const std::string picture = (Output() / ("e2e-" + c->Name() + ".png")).string();
      const E2eClient::Answer shot = c->Do("screenshot " + picture);
      EXPECT_TRUE(shot.done) << c->Name() << ": " << shot.failure;
    }
    for (auto& c : clients_) {
      if (!c) continue;
      EXPECT_EQ(0, c->Quit()) << c->Name() << " did not end cleanly";
      if (HasFailure()) {
        std::cerr << "---- " << c->Name() << " report\n" << Joined(c->Report());
        std::cerr << "---- " << c->Name() << " output\n" << c->Output();
      }
    }
    clients_.clear();
    server_.reset();
    kit_.reset();
  }

  static std::filesystem::path Output() {
    const char* build = std::getenv("COOP_BINARY_DIR");
    std::filesystem::path folder = std::filesystem::path(build ? build : ".") / "test-output";
    std::filesystem::create_directories(folder);
    return folder;
  }

  E2eClient& Client(int host, const std::string& name) {
    clients_.push_back(std::make_unique<E2eClient>(*kit_, host, name));
    return *clients_.back();
  }

  // Status field i as the window shows it.
  static std::string Field(E2eClient& c, int i) {
    const E2eClient::Answer a = c.Do("status");
    const std::string head = "STATUS " + std::to_string(i) + "|";
    for (const std::string& l : a.lines)
      if (l.rfind(head, 0) == 0) return l.substr(head.size());
    return "?";
  }

  static void WaitField(E2eClient& c, int field, const std::string& text, std::chrono::milliseconds limit) {
    Lines last;
    const std::string want = "STATUS " + std::to_string(field) + "|" + text;
    EXPECT_TRUE(c.Until("status", [&](const Lines& l) { return Has(l, want); }, limit, &last))
        << c.Name() << " never showed \"" << text << "\" in field " << field << "; last:\n"
        << Joined(last);
  }

  testsupport::TempDir serverFolder_;
  std::unique_ptr<e2e::KitHosts> kit_;
  std::unique_ptr<e2e::SchoolServer> server_;
  std::vector<std::unique_ptr<E2eClient>> clients_;
};

// Started with a user name (local mode, mode word "on"), a client logs in to
// the group layer at once: the first creates "QD_Group", the second joins,
// and both count two members.
TEST_F(TwoClients, StartedWithAUserTheyMeetInTheGroup) {
  E2eClient& anna = Client(kFirstHost, "anna");
  ASSERT_TRUE(anna.Start({"on", "anna", (anna.Folder() / "work" / "Lesson").string()})) << anna.Output();
  WaitField(anna, 3, "1", kNetwork);
  E2eClient& ben = Client(kSecondHost, "ben");
  ASSERT_TRUE(ben.Start({"on", "ben", (ben.Folder() / "work" / "Lesson").string()})) << ben.Output();
  for (E2eClient* c : {&anna, &ben}) WaitField(*c, 3, "2", kNetwork);
}

}  // namespace
