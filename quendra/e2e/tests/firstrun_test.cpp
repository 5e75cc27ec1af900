// The first run of a newcomer: the run script's session (the stand-in
// school server and the client in connected mode, in a private network
// namespace of their own) under an X server of its own, with quendra_e2e in
// the place of quendra so that the test can drive the window. From the
// window alone: Connect, log in with a demo user at the dialog's default
// address, open a sample lesson in the group, take a role and start it,
// until the runtime runs the role's patch with its velto object in the group.
// Besides, the program started without a display says so and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "quendra/e2e/kit/e2eclient.h"
#include "quendra/e2e/kit/kithosts.h"
#include "quendra/e2e/kit/reportlines.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

using e2e::E2eClient;
using e2e::HasLine;
using e2e::Lines;
using namespace std::chrono_literals;

// Bounds of the waits; each only detects a hang.
constexpr auto kStep = 60s;
constexpr auto kNetwork = 120s;

const std::string kEnsemble = "Networked Ensemble: Lead and Second";

std::string Joined(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

Lines LinesOf(const std::string& text) {
  Lines lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Waits until `holds` is true for the lines of a file.
bool WaitForLines(const std::filesystem::path& file, const std::function<bool(const Lines&)>& holds,
                  std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit * e2e::Slowdown();
  for (;;) {
    if (holds(LinesOf(e2e::ReadText(file)))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path script = testsupport::SourceDir() / "scripts" / "quendra-session.sh";
    client_ = std::make_unique<E2eClient>(
        "anna", std::vector<std::string>{XVFB_RUN_TEST_PATH, "bash", script.string(), "--build",
                                         testsupport::BinaryDir().string(), "--program", QUENDRA_E2E_PATH, "--folder",
                                         Session().string()});
  }

  void TearDown() override {
    if (!client_) return;
    // A picture of the window as it ended, kept in the output folder.
    const std::filesystem::path output = testsupport::BinaryDir() / "test-output";
    std::filesystem::create_directories(output);
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const E2eClient::Answer shot = client_->Do("screenshot " + (output / ("firstrun-" + test + ".png")).string());
    EXPECT_TRUE(shot.done) << shot.failure;
    EXPECT_EQ(0, client_->Quit()) << "the session did not end cleanly";
    if (HasFailure()) {
      std::cerr << "---- report\n" << Joined(client_->Report());
      std::cerr << "---- session output\n" << client_->Output();
      std::cerr << "---- server\n"
                << e2e::ReadText(Session() / "school" / "access.log")
                << e2e::ReadText(Session() / "school" / "error.log");
    }
  }

  std::filesystem::path Session() const { return session_.path() / "session"; }

  void WaitField(int field, const std::string& text, std::chrono::milliseconds limit) {
    Lines last;
    const std::string want = "STATUS " + std::to_string(field) + "|" + text;
    EXPECT_TRUE(client_->Until(
        "status", [&](const Lines& l) { return HasLine(l, want); }, limit, &last))
        << "never \"" << text << "\" in field " << field << "; last:\n"
        << Joined(last);
  }

  void WaitRoles(const Lines& roles) {
    Lines last;
    EXPECT_TRUE(client_->Until(
        "tree", [&](const Lines& l) { return e2e::RoleLines(l) == roles; }, kNetwork, &last))
        << "the tree never became:\n"
        << Joined(roles) << "last:\n"
        << Joined(last);
  }

  testsupport::TempDir session_;
  std::unique_ptr<E2eClient> client_;
};

TEST_F(FirstRun, ConnectLogInOpenALessonTakeARoleAndStartIt) {
  E2eClient& anna = *client_;
  ASSERT_TRUE(anna.Start()) << anna.Output();
  EXPECT_NE(std::string::npos, anna.Output().find("stand-in school server at http://localhost:9000/")) << anna.Output();

  // Connect, and log in as a demo user at the address the dialog shows.
  ASSERT_TRUE(anna.Do("menu 2").done);
  const E2eClient::Answer login = anna.Do("login anna|viola");
  ASSERT_TRUE(login.done) << login.failure;
  WaitField(2, "Connected", kNetwork);
  WaitField(3, "1", kNetwork);
  EXPECT_TRUE(HasLine(anna.OwnLines(), "INFORM Message|Login to server... success!")) << Joined(anna.OwnLines());
  EXPECT_TRUE(HasLine(anna.Do("state").lines, "USER anna"));
  if (HasFailure()) return;

  // Open the ensemble in the group and take the Lead.
  ASSERT_TRUE(anna.Do("select " + kEnsemble).done);
  ASSERT_TRUE(anna.Do("button 400").done);
  const std::string lesson = kEnsemble + "|anna|";
  WaitRoles({lesson + "Lead: READY ", lesson + "Second: READY ", lesson + "Listener: READY "});
  ASSERT_TRUE(anna.Do("activate " + lesson + "Lead").done);
  WaitRoles({lesson + "Lead: BUSY anna", lesson + "Second: READY ", lesson + "Listener: READY "});
  if (HasFailure()) return;

  // Start Lesson: the patch comes from the stand-in server, and the runtime
  // runs it; its velto object joins the lesson's group under anna's name.
  ASSERT_TRUE(anna.Do("answer yes").done);
  ASSERT_TRUE(anna.Do("button 403").done);
  WaitField(0, "Lesson starting...", kNetwork);
  EXPECT_TRUE(
      HasLine(anna.OwnLines(), "ASK Question|You don't have this lesson. Do you want to dowload it from server?|yes"))
      << Joined(anna.OwnLines());
  EXPECT_TRUE(WaitForLines(
      Session() / "school" / "access.log",
      [](const Lines& l) { return HasLine(l, "GET /material/velto_player.pat HTTP/1.1 200"); }, kStep))
      << e2e::ReadText(Session() / "school" / "access.log");
  const std::filesystem::path material = Session() / "client" / "program" / "Patch" / "velto_player";
  EXPECT_EQ("name anna\nrole Lead\ngroup " + kEnsemble + ":anna\n", e2e::ReadText(material / "user.txt"));
  // The runtime's lines (time, then the event) come out with the session's.
  const auto patchLine = [](const std::string& event) {
    return [event](const Lines& l) {
      return std::any_of(l.begin(), l.end(), [&](const std::string& line) {
        const size_t blank = line.find(' ');
        return blank != std::string::npos && line.find_first_not_of("0123456789.") == blank &&
               line.compare(blank + 1, event.size(), event) == 0;
      });
    };
  };
  EXPECT_TRUE(WaitForLines(anna.Folder() / "output", patchLine("post velto loaded"), kStep)) << anna.Output();
  // The object's Status outlet counts the members of its group: anna alone.
  EXPECT_TRUE(WaitForLines(anna.Folder() / "output", patchLine("out 0 2 int 1"), kNetwork)) << anna.Output();
}

// Without a display the program says so in one line on standard error and
// ends with a failure status (not a signal).
TEST(NoDisplay, TheProgramSaysSoAndEnds) {
  testsupport::TempDir folder;
  const std::string log = (folder.path() / "output").string();
  testsupport::ChildProcess program(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-C", folder.path().string(), QUENDRA_PATH}, log);
  const int status = program.Wait();
  EXPECT_GT(status, 0);
  const Lines lines = LinesOf(e2e::ReadText(log));
  ASSERT_EQ(1u, lines.size()) << e2e::ReadText(log);
  EXPECT_EQ(0u, lines[0].rfind("quendra: ", 0)) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("DISPLAY")) << lines[0];
}

}  // namespace

}  // namespace quendra
