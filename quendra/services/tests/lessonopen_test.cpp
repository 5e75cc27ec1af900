// Opening a role's file: the runtime's argument vector, the order in which
// the runtime is searched, other file types only after the user agrees, and
// files that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/shell/classesroot.h"
#include "platform/shell/commandline.h"
#include "platform/shell/filetypes.h"
#include "platform/shell/openwith.h"
#include "platform/shell/processlauncher.h"
#include "quendra/services/clientfiletypes.h"
#include "quendra/services/distributelessonservice.h"
#include "quendra/services/prompter.h"
#include "quendra/services/tests/lessontest_helpers.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

class RecordingLauncher : public shell::ProcessLauncher {
 public:
  bool Start(const Words& argv, std::string*) override {
    started.push_back(argv);
    return true;
  }
  std::vector<Words> started;
};

class RecordingOpenWith : public shell::OpenWithStep {
 public:
  bool OfferOpenWith(const std::string& path, std::string*) override {
    offered.push_back(path);
    return true;
  }
  Words offered;
};

class AnswerPrompter : public Prompter {
 public:
  bool AskYesNo(const wxString& text, const wxString& caption) override {
    questions.push_back(ToStdString(caption + ": " + text));
    return yes;
  }
  void Inform(const wxString& text, const wxString& caption) override {
    questions.push_back(ToStdString(caption + ": " + text));
  }
  bool ChooseFile(const wxString& title, const wxString&, const wxString&, const wxString&, wxString* chosen) override {
    questions.push_back(ToStdString(title));
    if (choice.empty()) return false;
    *chosen = ToWxString(choice);
    return true;
  }
  bool yes = true;
  std::string choice;  // empty: the file dialog is cancelled
  Words questions;
};

class TableFileTypes : public shell::FileTypeLookup {
 public:
  std::optional<shell::FileType> Find(const std::string& extension) const override {
    auto it = types.find(extension);
    if (it == types.end()) return std::nullopt;
    return shell::FileType{it->second};
  }
  std::map<std::string, std::string> types;
};

std::string Quoted(const std::string& path) { return "\"" + path + "\" \"%1\""; }

// A download root with role files, runtimes to find, and fakes for the shell.
class OpenRoleFile : public ::testing::Test {
 protected:
  OpenRoleFile() : service(false, "") {
    service.SetDownloadFolder(ToWxString(Root().string()));
    for (const char* name : {"rtA", "rtB", "rtC", "rtDefault", "rtChosen"}) Touch(Bin() / name);
    types.types = {{"pat", Quoted(Rt("rtC"))}, {"mxb", Quoted(Rt("rtC"))}, {"txt", "viewer %1"}, {"doc", ""}};
    shell.classes = &classes;
    shell.fileTypes = &types;
    shell.openWith = &openWith;
    shell.launcher = &launcher;
    shell.prompter = &prompter;
    shell.defaultRuntime = Rt("rtDefault");
    service.SetShell(shell);
  }
  fs::path Root() const { return dir.path() / "Patch"; }
  fs::path Bin() const { return dir.path() / "bin"; }
  std::string Rt(const std::string& name) const { return (Bin() / name).string(); }
  static void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // Makes the role file <root>/<stem>/<name> and opens it.
  bool Open(const std::string& name, const std::string& parameters = "") {
    const fs::path file = Root() / ToStdString(MaterialFolderName(ToWxString(name))) / name;
    Touch(file);
    lastFile = file.string();
    return service.OpenLessonFile(ToWxString(lastFile), ToWxString(parameters), "anna", "Violin");
  }

  testsupport::TempDir dir;
  DistributeLessonService service;
  shell::MemoryClassesRoot classes;
  TableFileTypes types;
  RecordingOpenWith openWith;
  RecordingLauncher launcher;
  AnswerPrompter prompter;
  ShellKit shell;
  lessontest::CapturedLog log;
  std::string lastFile;
};

TEST_F(OpenRoleFile, RuntimeGetsThePatchParametersUserAndRole) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? " w" : "w") + std::to_string(i);
  struct Case {
    std::string file, parameters;
    Words words;  // after the runtime and the file
  };
  const Case cases[] = {
      {"quartet.pat", "a b", {"a", "bUser Name: anna", "Role: Violin"}},
      {"quartet.pat", "", {"User Name: anna", "Role: Violin"}},
      {"quartet.mxb", "a b", {"a", "b"}},
      {"quartet.mxb", "", {}},
      {"quartet.pat", "a  b", {"a"}},
      {"quartet.pat", "x;rm -rf $(y)", {"x;rm", "-rf", "$(y)User Name: anna", "Role: Violin"}},
      {"quartet.pat",
       twelve,
       {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11w12User Name: anna", "Role: Violin"}},
      {"quartet.mxb", twelve, {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11w12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " [" + c.parameters + "]");
    launcher.started.clear();
    EXPECT_TRUE(Open(c.file, c.parameters));
    Words expected = {Rt("rtC"), lastFile};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], expected);
  }
  EXPECT_TRUE(prompter.questions.empty());
}

TEST_F(OpenRoleFile, RuntimeIsSearchedInOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string typeCommand;
    bool defaultExists;
    std::string choice;
    std::string expected;  // empty: nothing starts
  };
  const std::string open = "\\shell\\open\\command";
  const Case cases[] = {
      {"type key", {{".pat" + open, Quoted(Rt("rtA"))}}, Quoted(Rt("rtC")), true, "", "rtA"},
      {"Max Collectives wins",
       {{".pat" + open, Quoted(Rt("rtA"))}, {"Max Collectives" + open, Quoted(Rt("rtB"))}},
       Quoted(Rt("rtC")),
       true,
       "",
       "rtB"},
      {"type command", {}, Quoted(Rt("rtC")), true, "", "rtC"},
      {"key names no file", {{".pat" + open, Quoted(Rt("gone"))}}, Quoted(Rt("rtC")), true, "", "rtDefault"},
      {"unquoted key value", {{".pat" + open, Rt("rtA") + " %1"}}, Quoted(Rt("rtC")), true, "", "rtDefault"},
      {"default", {}, Quoted(Rt("gone")), true, "", "rtDefault"},
      {"chosen by the user", {}, Quoted(Rt("gone")), false, Rt("rtChosen"), "rtChosen"},
      {"choice cancelled", {}, Quoted(Rt("gone")), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DistributeLessonService fresh(false, "");
    fresh.SetDownloadFolder(ToWxString(Root().string()));
    shell::MemoryClassesRoot keys;
    for (const auto& [key, value] : c.keys) keys.Set(key, value);
    types.types["pat"] = c.typeCommand;
    ShellKit kit = shell;
    kit.classes = &keys;
    if (!c.defaultExists) kit.defaultRuntime = Rt("missing-default");
    fresh.SetShell(kit);
    prompter.choice = c.choice;
    prompter.questions.clear();
    launcher.started.clear();

    const fs::path file = Root() / "duet" / "duet.pat";
    Touch(file);
    EXPECT_EQ(fresh.OpenLessonFile(ToWxString(file.string()), "", "anna", "Violin"), !c.expected.empty());
    if (c.expected.empty()) {
      EXPECT_TRUE(launcher.started.empty());
    } else {
      ASSERT_EQ(launcher.started.size(), 1u);
      EXPECT_EQ(launcher.started[0][0], Rt(c.expected));
    }
    EXPECT_EQ(prompter.questions.size(), c.defaultExists ? 0u : 1u);
    if (!prompter.questions.empty()) {
      EXPECT_EQ(prompter.questions[0], "Where is MaxMSP Runtime?");
    }
  }
}

TEST_F(OpenRoleFile, RememberedRuntimeHoldsUntilItsFileIsGone) {
  classes.Set(".mxb\\shell\\open\\command", Quoted(Rt("rtA")));
  ASSERT_TRUE(Open("song.mxb"));
  classes.Set(".mxb\\shell\\open\\command", Quoted(Rt("rtB")));
  ASSERT_TRUE(Open("song.mxb"));
  fs::remove(Rt("rtA"));
  ASSERT_TRUE(Open("song.mxb"));
  ASSERT_EQ(launcher.started.size(), 3u);
  EXPECT_EQ(launcher.started[0][0], Rt("rtA"));
  EXPECT_EQ(launcher.started[1][0], Rt("rtA"));
  EXPECT_EQ(launcher.started[2][0], Rt("rtB"));
  EXPECT_EQ(service.GetRuntimePath(), Rt("rtB"));
}

TEST_F(OpenRoleFile, OtherTypesOpenOnlyAfterTheUserAgrees) {
  struct Case {
    std::string file;
    bool yes;
    bool result;
    bool started;
    bool offered;
    std::string logged;
  };
  const Case cases[] = {
      {"notes.txt", false, false, false, false, ""},
      {"notes.txt", true, true, true, false, ""},
      {"sheet.xyz", false, false, false, false, ""},
      {"sheet.xyz", true, true, false, true, ""},
      {"letter.doc", true, false, false, false, "You have to download a program to run this type of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.yes ? " yes" : " no"));
    launcher.started.clear();
    openWith.offered.clear();
    prompter.questions.clear();
    log.lines.clear();
    prompter.yes = c.yes;
    EXPECT_EQ(Open(c.file, "p q"), c.result);
    ASSERT_EQ(prompter.questions.size(), 1u);
    EXPECT_NE(prompter.questions[0].find(c.file), std::string::npos);
    EXPECT_EQ(launcher.started.size(), c.started ? 1u : 0u);
    if (c.started) {
      EXPECT_EQ(launcher.started[0], (Words{"viewer", lastFile}));
    }
    EXPECT_EQ(openWith.offered, c.offered ? Words{lastFile} : Words{});
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
}

// No look at a command tells whether it hands its words to a shell: every
// program but the patch runtime gets no name that a shell would read as
// commands and none of the lesson's parameters, whatever its command; plain
// names reach it as one word. The runtime gets such names as they are.
TEST_F(OpenRoleFile, NamesWithShellSyntaxReachNoProgramButTheRuntime) {
  const std::string commands[] = {
      "sh -c \"viewer %1\"",
      "nohup sh -c %1",
      "timeout 30 sh -c %1",
      "setsid -w sh -c %1",
      "nice -n 1 bash -c %1",
      "env -u HOME sh -c %1",
      "env -C /tmp sh -c %1",
      "env -S \"sh -c\" %1",
      "perl -e \"system $ARGV[0]\" %1",
      "python3 -c \"import os, sys; os.system(sys.argv[1])\" %1",
      "rc -c %1",
      "viewer %1",
  };
  struct Case {
    std::string file;
    std::string parameters;
    const char* refusal;  // null: started
  };
  const Case cases[] = {
      {"y;$(touch PWNED).w", "", "its name holds characters that a shell reads as commands"},
      {"two words.w", "", "its name holds characters that a shell reads as commands"},
      {"a`id`.w", "", "its name holds characters that a shell reads as commands"},
      {"line\nfeed.w", "", "its name holds characters that a shell reads as commands"},
      {"plain.w", "fast $(touch${IFS}PWNED)", nullptr},
      {"plain.w", "a;b", nullptr},
      {"plain-name_1.w", "fast 2", nullptr},
      {"canci\xC3\xB3n.w", "", nullptr},
  };
  for (const std::string& command : commands) {
    types.types["w"] = command;
    for (const Case& c : cases) {
      SCOPED_TRACE(command + " | " + c.file + " | " + c.parameters);
      launcher.started.clear();
      log.lines.clear();
      prompter.questions.clear();
      EXPECT_EQ(Open(c.file, c.parameters), c.refusal == nullptr);
      if (c.refusal) {
        EXPECT_TRUE(launcher.started.empty());
        EXPECT_TRUE(prompter.questions.empty());  // refused before the question
        EXPECT_TRUE(log.Contains("is not opened")) << testing::PrintToString(log.lines);
        EXPECT_TRUE(log.Contains(c.refusal)) << testing::PrintToString(log.lines);
        EXPECT_TRUE(log.Contains("only the patch runtime"));
      } else {
        ASSERT_EQ(launcher.started.size(), 1u);
        const Words words = launcher.started[0];
        EXPECT_EQ(std::count(words.begin(), words.end(), lastFile) +
                      std::count(words.begin(), words.end(), "viewer " + lastFile),
                  1);
        // The command's own words and the file, nothing of the parameters.
        EXPECT_EQ(words, shell::CommandArguments(command, lastFile));
      }
    }
  }
  // The runtime is the client's own: a patch name with shell syntax reaches it
  // as one word.
  launcher.started.clear();
  ASSERT_TRUE(Open("y;$(touch PWNED).pat", "a;b"));
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0], (Words{Rt("rtC"), lastFile, "a;bUser Name: anna", "Role: Violin"}));
}

// Words that an editor or interpreter reads as commands reach no program but
// the runtime; a program gets the fixed words of its association and the file.
TEST_F(OpenRoleFile, ParameterWordsReachOnlyTheRuntime) {
  types.types["txt"] = "editor -R --cmd \"set nomodeline\" %1";
  const std::string parameters[] = {"+so%", "-c so%", "+w/tmp/x +qa", "-e system('id')", "--", "plain words"};
  for (const std::string& p : parameters) {
    SCOPED_TRACE(p);
    launcher.started.clear();
    ASSERT_TRUE(Open("notes.txt", p));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0], (Words{"editor", "-R", "--cmd", "set nomodeline", lastFile}));
    launcher.started.clear();
    ASSERT_TRUE(Open("notes.pat", p));
    ASSERT_EQ(launcher.started.size(), 1u);
    ASSERT_GE(launcher.started[0].size(), 3u);
    EXPECT_EQ(launcher.started[0][1], lastFile);
    EXPECT_EQ(launcher.started[0][2],
              p.substr(0, p.find(' ')) + (p.find(' ') == std::string::npos ? "User Name: anna" : ""));
  }
}

TEST_F(OpenRoleFile, FilesOutsideTheDownloadFolderAreRefused) {
  Touch(dir.path() / "elsewhere" / "evil.pat");
  Touch(Root() / "x" / ".pat");
  Touch(Root() / "a" / "a.");
  fs::create_directories(Root() / "dir.pat");
  fs::create_directories(Root() / "link");
  fs::create_symlink(dir.path() / "elsewhere" / "evil.pat", Root() / "link" / "link.pat");
  struct Case {
    std::string path;
    std::string logged;
  };
  const Case cases[] = {
      {(Root() / "noextension").string(), "File doesn't have extension."},
      {(Root() / "x" / ".pat").string(), "File doesn't have extension."},
      {(Root() / "a" / "a.").string(), "File doesn't have extension."},
      {(Root() / "a.b" / "c").string(), "File doesn't have extension."},
      {(Root() / ".." / "elsewhere" / "evil.pat").string(), "not a file of the download folder"},
      {(dir.path() / "elsewhere" / "evil.pat").string(), "not a file of the download folder"},
      {(Root() / "link" / "link.pat").string(), "not a file of the download folder"},
      {(Root() / "missing" / "missing.pat").string(), "not a file of the download folder"},
      {(Root() / "dir.pat").string(), "not a file of the download folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log.lines.clear();
    EXPECT_FALSE(service.OpenLessonFile(ToWxString(c.path), "", "anna", "Violin"));
    EXPECT_TRUE(log.Contains(c.logged));
  }
  EXPECT_TRUE(launcher.started.empty());
  EXPECT_TRUE(prompter.questions.empty());
}

// The client's own file types: the classes file first, then the patch
// types opened by this build's runtime, then the desktop.
TEST(ClientFileTypes, ClassesThenPatchTypesThenDesktop) {
  shell::MemoryClassesRoot classes;
  classes.Set(".txt", "TextFile");
  classes.Set("TextFile\\shell\\open\\command", "editor %1");
  classes.Set(".mxb\\shell\\open\\command", "\"/opt/rt\" \"%1\"");
  classes.Set(".nocmd", "");
  const ClientFileTypes types(classes, MAXHOST_PATH);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"txt", "editor %1"}, {"mxb", "\"/opt/rt\" \"%1\""}, {"pat", "\"" MAXHOST_PATH "\" \"%1\""},
      {"nocmd", ""},        {"zzqqxx", std::nullopt},
  };
  for (const auto& [extension, command] : cases) {
    const auto type = types.Find(extension);
    EXPECT_EQ(type ? std::optional<std::string>(type->openCommand) : std::nullopt, command) << extension;
  }
}

// With nothing registered, a patch opens in this build's runtime program,
// which receives the exact words.
TEST(OpenRoleFileByDefault, PatchStartsInThisBuildsRuntime) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  DistributeLessonService service(false, "");
  service.SetDownloadFolder(ToWxString((dir.path() / "Patch").string()));
  RecordingLauncher launcher;
  ShellKit kit;
  kit.launcher = &launcher;
  service.SetShell(kit);
  const fs::path file = dir.path() / "Patch" / "trio" / "trio.pat";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#P newobj 10 10 40 20 print;\n";
  ASSERT_TRUE(service.OpenLessonFile(ToWxString(file.string()), "1 2", "anna", "Violin"));
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0], (Words{MAXHOST_PATH, file.string(), "1", "2User Name: anna", "Role: Violin"}));
}

// The real process start: a test runtime records the words it was given.
TEST(OpenRoleFileByDefault, RealProcessGetsTheArgumentVector) {
  testsupport::TempDir dir;
  const fs::path record = dir.path() / "argv.txt";
  const fs::path runtime = dir.path() / "bin" / "runtime";
  fs::create_directories(runtime.parent_path());
  std::ofstream(runtime) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                            "mv \"$0.tmp\" \""
                         << record.string() << "\"\n";
  fs::permissions(runtime, fs::perms::owner_all);
  shell::MemoryClassesRoot classes;
  classes.Set("Max Collectives\\shell\\open\\command", Quoted(runtime.string()));
  ShellKit kit;
  kit.classes = &classes;
  DistributeLessonService service(false, "");
  service.SetDownloadFolder(ToWxString((dir.path() / "Patch").string()));
  service.SetShell(kit);
  const fs::path file = dir.path() / "Patch" / "my lesson" / "my lesson.pat";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  ASSERT_TRUE(service.OpenLessonFile(ToWxString(file.string()), "a;b", "anna maria", "Viola"));

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  Words seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, (Words{file.string(), "a;bUser Name: anna maria", "Role: Viola"}));
}

}  // namespace

}  // namespace quendra
