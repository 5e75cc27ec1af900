// Two whole clients end to end: each quendra_e2e runs on its own host of
// the several-hosts kit under its own X server, the school's web server
// (login page and lesson material) on a third host. The test drives the
// clients through their test control and reads what their windows show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quendra/e2e/kit/e2eclient.h"
#include "quendra/e2e/kit/kithosts.h"
#include "quendra/e2e/kit/reportlines.h"
#include "quendra/e2e/kit/schoolserver.h"
#include "quendra/logic/mainwindowstate.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

using e2e::E2eClient;
using e2e::Lines;
using namespace std::chrono_literals;

// Bounds of the waits; each only detects a hang. Discovery and a group join
// take a few seconds; the limits grow under the sanitizers.
constexpr auto kStep = 60s;
constexpr auto kNetwork = 120s;

constexpr int kFirstHost = 1;
constexpr int kSecondHost = 2;
constexpr int kServerHost = 3;
constexpr int kFourthHost = 4;

using e2e::HasLine;

std::string Joined(const Lines& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// A sample lesson whose material the test's school server holds.
std::string SampleAt(const std::string& file, const std::string& materialUrl) {
  std::string text = e2e::ReadText(testsupport::SourceDir() / "quendra" / "lessons" / file);
  const std::string from = "http://lessons.school.example/material/";
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), materialUrl);
  return text;
}

const std::string kDuet = "Violin and Piano Duet";
const std::string kEnsemble = "Networked Ensemble: Lead and Second";

class TwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<e2e::KitHosts>(4);
    server_ = std::make_unique<e2e::SchoolServer>(*kit_, kServerHost, serverFolder_.path(),
                                                  e2e::SchoolServer::Users{{"anna", "viola"}, {"ben", "cello"}});
  }

  void TearDown() override {
    // Pictures of both windows as they ended, kept in the output folder.
    for (auto& c : clients_) {
      if (!c) continue;
      const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      const std::string picture = (Output() / ("e2e-" + test + "-" + c->Name() + ".png")).string();
      const E2eClient::Answer shot = c->Do("screenshot " + picture);
      EXPECT_TRUE(shot.done) << c->Name() << ": " << shot.failure;
    }
    for (auto& c : clients_) {
      if (!c) continue;
      EXPECT_EQ(0, c->Quit()) << c->Name() << " did not end cleanly";
      if (HasFailure()) {
        std::cerr << "---- " << c->Name() << " report\n" << Joined(c->Report());
        std::cerr << "---- " << c->Name() << " output\n" << c->Output();
        std::cerr << "---- " << c->Name() << " patch\n" << c->PatchOutput();
      }
    }
    clients_.clear();
    server_.reset();
    kit_.reset();
  }

  static std::filesystem::path Output() {
    const std::filesystem::path folder = testsupport::BinaryDir() / "test-output";
    std::filesystem::create_directories(folder);
    return folder;
  }

  E2eClient& Client(int host, const std::string& name) {
    clients_.push_back(
        std::make_unique<E2eClient>(*kit_, host, name,
                                    std::vector<std::pair<std::string, std::string>>{
                                        {"duet.xml", SampleAt("duet.xml", server_->Url("material/"))},
                                        {"ensemble.xml", SampleAt("ensemble.xml", server_->Url("material/"))}}));
    return *clients_.back();
  }

  // Connect from the menu, log in to the school server, and wait until the
  // window counts `members` members in the group.
  void ConnectAndLogIn(E2eClient& c, const std::string& password, int members) {
    ASSERT_TRUE(c.Do("menu 2").done) << c.Name();
    const E2eClient::Answer login = c.Do("login " + c.Name() + "|" + password + "|" + server_->Url());
    ASSERT_TRUE(login.done) << c.Name() << ": " << login.failure;
    WaitField(c, 2, "Connected", kNetwork);
    WaitField(c, 3, std::to_string(members), kNetwork);
    EXPECT_TRUE(HasLine(c.OwnLines(), "INFORM Message|Login to server... success!")) << Joined(c.OwnLines());
    const E2eClient::Answer state = c.Do("state");
    EXPECT_TRUE(HasLine(state.lines, "USER " + c.Name())) << Joined(state.lines);
  }

  // Waits until the school server's access log holds `count` lines equal
  // to `request` (the server writes its log in batches).
  void WaitRequest(const std::string& request, size_t count = 1) {
    const auto end = std::chrono::steady_clock::now() + kStep * e2e::Slowdown();
    for (;;) {
      const Lines all = server_->Requests();
      if (static_cast<size_t>(std::count(all.begin(), all.end(), request)) >= count) return;
      if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "the school server never answered " << count << " times " << request << ":\n" << Joined(all);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits until the client's tree has exactly these role lines
  // ("lesson|owner|item text").
  static void WaitRoles(E2eClient& c, const Lines& roles, std::chrono::milliseconds limit) {
    Lines last;
    EXPECT_TRUE(c.Until(
        "tree", [&](const Lines& l) { return e2e::RoleLines(l) == roles; }, limit, &last))
        << c.Name() << "'s tree never became:\n"
        << Joined(roles) << "last:\n"
        << Joined(last);
  }

  static void WaitField(E2eClient& c, int field, const std::string& text, std::chrono::milliseconds limit) {
    Lines last;
    const std::string want = "STATUS " + std::to_string(field) + "|" + text;
    EXPECT_TRUE(c.Until(
        "status", [&](const Lines& l) { return HasLine(l, want); }, limit, &last))
        << c.Name() << " never showed \"" << text << "\" in field " << field << "; last:\n"
        << Joined(last);
  }

  testsupport::TempDir serverFolder_;
  std::unique_ptr<e2e::KitHosts> kit_;
  std::unique_ptr<e2e::SchoolServer> server_;
  std::vector<std::unique_ptr<E2eClient>> clients_;
};

// A client whose computer crashes (its link goes down with it, so nobody
// is told) is started again, on the same computer once it is back or on
// another: until the presence window runs out the group still lists its
// user name under the session that ended, or still knows the computer by
// it, and the join is refused or not answered. The client says so, tries
// the join again by itself and is a member again (at once when the group
// already forgot the ended session); the group counts two members, not
// three.
TEST_F(TwoClients, AClientStartedAgainAfterACrashRejoinsByItself) {
  E2eClient& anna = Client(kFirstHost, "anna");
  ASSERT_TRUE(anna.Start({"on", "anna", (anna.Folder() / "work" / "Lesson").string()})) << anna.Output();
  WaitField(anna, 3, "1", kNetwork);
  E2eClient* ben = &Client(kSecondHost, "ben");
  ASSERT_TRUE(ben->Start({"on", "ben", (ben->Folder() / "work" / "Lesson").string()})) << ben->Output();
  for (E2eClient* c : {&anna, ben}) WaitField(*c, 3, "2", kNetwork);

  auto link = [&](int host, const char* state) {
    ASSERT_EQ(0, std::system(("ip -n " + kit_->Namespace(host) + " link set eth0 " + state).c_str()));
  };
  struct Case {
    const char* name;
    int from, to;  // the crashed computer, the one the client starts on again
  };
  const Case cases[] = {{"the same computer", kSecondHost, kSecondHost},
                        {"another computer", kSecondHost, kFourthHost}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The crash: the link and the process go at once.
    link(c.from, "down");
    clients_.back().reset();
    if (c.to == c.from) link(c.from, "up");
    ben = &Client(c.to, "ben");
    ASSERT_TRUE(ben->Start({"on", "ben", (ben->Folder() / "work" / "Lesson").string()})) << ben->Output();
    // A refusal is shown with what it means, and the join is tried again.
    // Once the group no longer knows the ended session's computer, the same
    // user is admitted again at once: no refusal then.
    Lines last;
    EXPECT_TRUE(ben->Until(
        "status",
        [](const Lines& l) {
          const auto has = [&](const std::string& want) { return std::find(l.begin(), l.end(), want) != l.end(); };
          return has(std::string("STATUS 1|Username not available!") + MainWindowState::kJoinRetryText) ||
                 has(std::string("STATUS 1|Join Error!") + MainWindowState::kJoinNoAnswerText) ||
                 (has("STATUS 0|Ready") && has("STATUS 3|2"));
        },
        kNetwork, &last))
        << Joined(last);
    WaitField(*ben, 0, "Ready", kNetwork);
    WaitField(*ben, 3, "2", kNetwork);
    WaitField(anna, 3, "2", kNetwork);
  }
  link(kSecondHost, "up");
}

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

// The whole way of a lesson between two users of the school: log in, meet
// in "QD_Group", share a lesson, agree on roles, start one role with its
// material from the school server, and free it by disconnecting.
TEST_F(TwoClients, ShareALessonAgreeOnRolesAndStartOne) {
  E2eClient& anna = Client(kFirstHost, "anna");
  E2eClient& ben = Client(kSecondHost, "ben");
  for (const std::string base : {"duet_violin", "duet_piano"})
    server_->Put("material/" + base + ".zip",
                 e2e::ZipOf({{base + ".pat", "#N vpatcher " + base + ";\n"}, {"notes.txt", "bar 1-16\n"}}));
  ASSERT_TRUE(anna.Start()) << anna.Output();
  ASSERT_TRUE(ben.Start()) << ben.Output();

  // Log in: anna creates the group, ben joins it.
  ConnectAndLogIn(anna, "viola", 1);
  ConnectAndLogIn(ben, "cello", 2);
  WaitField(anna, 3, "2", kNetwork);
  WaitRequest("POST /schools/login/index.php HTTP/1.1 200", 2);
  // Each log file has the user's " started" line (written by a worker:
  // waited for).
  for (E2eClient* c : {&anna, &ben}) {
    const std::string started = "|" + c->Name() + "|QD_Group| - |QD_Tool| - | - |QD started";
    Lines log;
    EXPECT_TRUE(c->Until(
        "log",
        [&](const Lines& l) {
          return std::any_of(l.begin(), l.end(), [&](const std::string& line) {
            return line.rfind("LOG APP |", 0) == 0 && line.find(started) != std::string::npos;
          });
        },
        kStep, &log))
        << c->Name() << ":\n"
        << Joined(log);
  }
  if (HasFailure()) return;

  // anna opens the duet in the group; both trees show it with free roles.
  ASSERT_TRUE(anna.Do("select " + kDuet).done);
  ASSERT_TRUE(anna.Do("button 400").done);
  const std::string lesson = kDuet + "|anna|";
  const Lines free = {lesson + "Violin: READY ", lesson + "Piano: READY ", lesson + "PageTurner: READY "};
  for (E2eClient* c : {&anna, &ben}) WaitRoles(*c, free, kNetwork);
  if (HasFailure()) return;

  // Both ask for the violin at once: the group orders the two choices, so
  // exactly one of them holds it, the same one on both sides.
  ASSERT_TRUE(anna.Do("activate " + kDuet + "|anna|Violin").done);
  ASSERT_TRUE(ben.Do("activate " + kDuet + "|anna|Violin").done);
  Lines annaTree;
  ASSERT_TRUE(anna.Until(
      "tree",
      [&](const Lines& l) {
        const Lines r = e2e::RoleLines(l);
        return r.size() == 3 && (r[0] == lesson + "Violin: BUSY anna" || r[0] == lesson + "Violin: BUSY ben");
      },
      kNetwork, &annaTree))
      << Joined(annaTree);
  const bool annaWon = e2e::RoleLines(annaTree)[0] == lesson + "Violin: BUSY anna";
  E2eClient& winner = annaWon ? anna : ben;
  E2eClient& loser = annaWon ? ben : anna;
  const Lines violin = {lesson + "Violin: BUSY " + winner.Name(), lesson + "Piano: READY ",
                        lesson + "PageTurner: READY "};
  for (E2eClient* c : {&anna, &ben}) WaitRoles(*c, violin, kNetwork);
  if (HasFailure()) return;

  // Asked again, the violin is refused at once; the loser takes the piano.
  ASSERT_TRUE(loser.Do("activate " + kDuet + "|anna|Violin").done);
  Lines own;
  EXPECT_TRUE(loser.Until(
      "tree",
      [&](const Lines&) {
        return HasLine(loser.OwnLines(), "INFORM Connected mode: Role selection|The Violin role is busy");
      },
      kStep, &own))
      << Joined(loser.OwnLines());
  ASSERT_TRUE(loser.Do("activate " + kDuet + "|anna|Piano").done);
  const Lines both = {lesson + "Violin: BUSY " + winner.Name(), lesson + "Piano: BUSY " + loser.Name(),
                      lesson + "PageTurner: READY "};
  for (E2eClient* c : {&anna, &ben}) WaitRoles(*c, both, kNetwork);
  for (E2eClient* c : {&anna, &ben}) WaitField(*c, 0, "Role selected", kStep);
  if (HasFailure()) return;

  // ben starts his role: the material comes from the school server,
  // "user.txt" names him, and the runtime gets the exact words.
  const std::string role = annaWon ? "Piano" : "Violin";
  const std::string base = annaWon ? "duet_piano" : "duet_violin";
  ASSERT_TRUE(ben.Do("answer yes").done);
  ASSERT_TRUE(ben.Do("button 403").done);
  WaitField(ben, 0, "Lesson starting...", kNetwork);
  EXPECT_TRUE(
      HasLine(ben.OwnLines(), "ASK Question|You don't have this lesson. Do you want to dowload it from server?|yes"))
      << Joined(ben.OwnLines());
  WaitRequest("GET /material/" + base + ".zip HTTP/1.1 200");
  const std::filesystem::path material = std::filesystem::canonical(ben.ProgramFolder()) / "Patch" / base;
  EXPECT_EQ("name ben\nrole " + role + "\ngroup " + kDuet + ":anna\n", e2e::ReadText(material / "user.txt"));
  EXPECT_EQ("bar 1-16\n", e2e::ReadText(material / "notes.txt"));
  const auto end = std::chrono::steady_clock::now() + kStep * e2e::Slowdown();
  while (!std::filesystem::exists(ben.RuntimeRecord()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ((Lines{ben.RuntimePath().string(), (material / (base + ".pat")).string(), "tempo", "72User Name: ben",
                   "Role: " + role}),
            e2e::ReadWords(ben.RuntimeRecord()));

  // ben disconnects: his role is free again on anna's side, hers stays
  // hers, and ben's window is back to Connect. (Whether ben's own tree is
  // emptied depends on his "RoleDisconnect" coming back before he has left
  // the group; it is not checked.)
  ASSERT_TRUE(ben.Do("menu 3").done);
  const Lines freed = annaWon
                          ? Lines{lesson + "Violin: BUSY anna", lesson + "Piano: READY ", lesson + "PageTurner: READY "}
                          : Lines{lesson + "Violin: READY ", lesson + "Piano: BUSY anna",
                                  lesson + "PageTurner: READY "};
  WaitRoles(anna, freed, kNetwork);
  Lines state;
  EXPECT_TRUE(ben.Until(
      "state",
      [](const Lines& l) {
        return HasLine(l, "ENABLED 2 1") && HasLine(l, "ENABLED 3 0") && HasLine(l, "ENABLED 403 0");
      },
      kStep, &state))
      << Joined(state);
  WaitField(anna, 3, "1", kNetwork);

  // anna may not close her lesson while her role is busy; once she has
  // released it, she is asked once, says Yes, and the lesson leaves the
  // group's context and her tree.
  const std::string annaRole = annaWon ? "Violin" : "Piano";
  ASSERT_TRUE(anna.Do("activate " + kDuet + "|anna").done);
  ASSERT_TRUE(anna.Do("button 402").done);
  EXPECT_TRUE(HasLine(anna.OwnLines(),
                      "INFORM Open Lesson related to right role|You can't Close this lesson: some roles are busy."))
      << Joined(anna.OwnLines());
  ASSERT_TRUE(anna.Do("activate " + kDuet + "|anna|" + annaRole).done);
  WaitRoles(anna, free, kNetwork);
  ASSERT_TRUE(anna.Do("activate " + kDuet + "|anna").done);
  ASSERT_TRUE(anna.Do("answer yes").done);
  ASSERT_TRUE(anna.Do("button 402").done);
  WaitRoles(anna, {}, kNetwork);
  EXPECT_TRUE(HasLine(anna.OwnLines(), "ASK Closing Lesson...|Do you really want to close the lesson?\\n|yes"))
      << Joined(anna.OwnLines());
}

// A host with two addresses: the client asks which one to connect on,
// lists both by address, and connects on the chosen one. A login that the
// school server refuses still connects, under the name "Disconnected:_"
// and the typed name.
TEST_F(TwoClients, TwoAddressesAskWhichToUseAndARefusedLoginStillJoins) {
  ASSERT_TRUE(kit_->AddAddress(kFirstHost, "198.18.0.201/24"));
  E2eClient& anna = Client(kFirstHost, "anna");
  E2eClient& ben = Client(kSecondHost, "ben");
  ASSERT_TRUE(anna.Start()) << anna.Output();
  ASSERT_TRUE(ben.Start()) << ben.Output();

  ASSERT_TRUE(anna.Do("menu 2").done);
  ASSERT_TRUE(anna.Do("login anna|viola|" + server_->Url()).done);
  const E2eClient::Answer choice = anna.Do("interface 1", kNetwork);
  ASSERT_TRUE(choice.done) << choice.failure;
  ASSERT_EQ(2u, choice.lines.size()) << Joined(choice.lines);
  EXPECT_NE(std::string::npos, choice.lines[0].find("(198.18.0.1)")) << choice.lines[0];
  EXPECT_NE(std::string::npos, choice.lines[1].find("(198.18.0.201)")) << choice.lines[1];
  WaitField(anna, 2, "Connected", kNetwork);
  WaitField(anna, 3, "1", kNetwork);

  ASSERT_TRUE(ben.Do("menu 2").done);
  ASSERT_TRUE(ben.Do("login ben|violin|" + server_->Url()).done);
  WaitField(ben, 3, "2", kNetwork);
  WaitField(anna, 3, "2", kNetwork);
  EXPECT_TRUE(HasLine(ben.OwnLines(),
                      "INFORM Message|Login to server... failed!\\nThe server refused the user name or the password "
                      "(it answered 403)."))
      << Joined(ben.OwnLines());
  EXPECT_TRUE(HasLine(ben.Do("state").lines, "USER Disconnected:_ben"));
  WaitRequest("POST /schools/login/index.php HTTP/1.1 403");
}

// The whole system: each client starts its role of the ensemble lesson;
// the role's patch (material from the school server) runs in maxhost with
// the words the client hands it, its velto object joins the plug-ins' group
// under the role, and a message sent from one patch comes out of the
// other's Messages outlet (to all, and to one role by name).
TEST_F(TwoClients, EachStartsItsRolePatchAndThePatchesTalk) {
  E2eClient& anna = Client(kFirstHost, "anna");
  E2eClient& ben = Client(kSecondHost, "ben");
  server_->Put("material/velto_player.pat",
               e2e::ReadText(testsupport::SourceDir() / "quendra" / "lessons" / "material" / "velto_player.pat"));
  for (E2eClient* c : {&anna, &ben}) c->UseMaxhost();
  ASSERT_TRUE(anna.Start()) << anna.Output();
  ASSERT_TRUE(ben.Start()) << ben.Output();
  ConnectAndLogIn(anna, "viola", 1);
  ConnectAndLogIn(ben, "cello", 2);
  if (HasFailure()) return;

  // anna opens the ensemble in the group, takes Lead; ben takes Second.
  ASSERT_TRUE(anna.Do("select " + kEnsemble).done);
  ASSERT_TRUE(anna.Do("button 400").done);
  const std::string lesson = kEnsemble + "|anna|";
  for (E2eClient* c : {&anna, &ben})
    WaitRoles(*c, {lesson + "Lead: READY ", lesson + "Second: READY ", lesson + "Listener: READY "}, kNetwork);
  if (HasFailure()) return;
  ASSERT_TRUE(anna.Do("activate " + lesson + "Lead").done);
  for (E2eClient* c : {&anna, &ben})
    WaitRoles(*c, {lesson + "Lead: BUSY anna", lesson + "Second: READY ", lesson + "Listener: READY "}, kNetwork);
  ASSERT_TRUE(ben.Do("activate " + lesson + "Second").done);
  for (E2eClient* c : {&anna, &ben})
    WaitRoles(*c, {lesson + "Lead: BUSY anna", lesson + "Second: BUSY ben", lesson + "Listener: READY "}, kNetwork);
  if (HasFailure()) return;

  // Each starts its role: the patch is downloaded and started in maxhost.
  for (E2eClient* c : {&anna, &ben}) {
    ASSERT_TRUE(c->Do("answer yes").done);
    ASSERT_TRUE(c->Do("button 403").done);
    WaitField(*c, 0, "Lesson starting...", kNetwork);
  }
  WaitRequest("GET /material/velto_player.pat HTTP/1.1 200", 2);

  // Both objects are in one group: each Status outlet counts two.
  for (E2eClient* c : {&anna, &ben})
    ASSERT_TRUE(c->WaitPatchLine("out 0 2 int 2", kNetwork)) << c->Name() << ":\n" << c->PatchOutput();
  // To all from anna's patch; to the role Lead (anna's) from ben's.
  anna.PatchScript("send 0 1 ALL hello x");
  EXPECT_TRUE(ben.WaitPatchLine("out 0 1 hello", kNetwork)) << ben.PatchOutput();
  ben.PatchScript("send 0 1 Lead cue x");
  EXPECT_TRUE(anna.WaitPatchLine("out 0 1 cue", kNetwork)) << anna.PatchOutput();
  // A closing message to all from each shows nothing else came through:
  // ben never got the cue meant for Lead.
  anna.PatchScript("send 0 1 ALL end x");
  EXPECT_TRUE(ben.WaitPatchLine("out 0 1 end", kNetwork)) << ben.PatchOutput();
  const Lines benLines = ben.PatchLines();
  EXPECT_EQ(0, std::count(benLines.begin(), benLines.end(), "out 0 1 cue")) << ben.PatchOutput();
  for (E2eClient* c : {&anna, &ben}) EXPECT_TRUE(c->EndPatch()) << c->Name() << "'s patch did not quit";
}

}  // namespace

}  // namespace quendra
