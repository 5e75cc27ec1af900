// Opening a role's file: a patch in the runtime, another file with the
// program of its type.
#include <wx/log.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/shell/classesroot.h"
#include "platform/shell/commandline.h"
#include "platform/shell/filetypes.h"
#include "platform/shell/openwith.h"
#include "platform/shell/processlauncher.h"
#include "quendra/services/clientfiletypes.h"
#include "quendra/services/distributelessonservice.h"
#include "quendra/services/prompter.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;

#ifndef QUENDRA_DEFAULT_RUNTIME
#define QUENDRA_DEFAULT_RUNTIME "maxhost"
#endif

struct DistributeLessonService::OwnShell {
  std::unique_ptr<shell::FileClassesRoot> classes;
  std::unique_ptr<ClientFileTypes> fileTypes;
  std::unique_ptr<shell::SpawnLauncher> launcher;
  std::unique_ptr<shell::DesktopOpenWith> openWith;
  std::unique_ptr<WxPrompter> prompter;
};

namespace {

// Parameter words of the runtime's command line: slots 1 to 11, the user
// and role words of a "pat" patch, up to the first empty slot.
std::vector<std::string> ParameterWords(const std::string& parameters, bool isPat, const std::string& userName,
                                        const std::string& role) {
  std::vector<std::string> slots(13);
  size_t current = 1;
  for (char c : parameters) {
    if (c == ' ') {
      if (current <= 10) ++current;
    } else {
      slots[current] += c;
    }
  }
  if (isPat) {
    slots[current] += "User Name: " + userName;
    slots[current + 1] = "Role: " + role;
  }
  std::vector<std::string> words;
  for (size_t i = 1; i < slots.size() && !slots[i].empty(); ++i) words.push_back(slots[i]);
  return words;
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// Whether `file` is a regular file below `root` (after resolving links and
// "..").
bool InsideFolder(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  const fs::path realFile = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(realFile, ec)) return false;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return false;
  auto f = realFile.begin();
  for (auto r = realRoot.begin(); r != realRoot.end(); ++r, ++f)
    if (f == realFile.end() || *f != *r) return false;
  return f != realFile.end();
}

// The text before the last `c`: empty when there is none.
std::string BeforeLast(const std::string& text, char c) {
  const size_t at = text.rfind(c);
  return at == std::string::npos ? std::string() : text.substr(0, at);
}

// The text after the first `c`: empty when there is none.
std::string AfterFirst(const std::string& text, char c) {
  const size_t at = text.find(c);
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

}  // namespace

void DistributeLessonService::SetShell(const ShellKit& shell) { shell_ = shell; }

ShellKit& DistributeLessonService::Shell() {
  if (!ownShell_) ownShell_ = std::make_shared<OwnShell>();
  OwnShell& own = *ownShell_;
  if (shell_.defaultRuntime.empty()) shell_.defaultRuntime = QUENDRA_DEFAULT_RUNTIME;
  if (!shell_.classes) {
    own.classes = std::make_unique<shell::FileClassesRoot>();
    shell_.classes = own.classes.get();
  }
  if (!shell_.fileTypes) {
    own.fileTypes = std::make_unique<ClientFileTypes>(*shell_.classes, shell_.defaultRuntime);
    shell_.fileTypes = own.fileTypes.get();
  }
  if (!shell_.launcher) {
    own.launcher = std::make_unique<shell::SpawnLauncher>();
    shell_.launcher = own.launcher.get();
  }
  if (!shell_.openWith) {
    own.openWith = std::make_unique<shell::DesktopOpenWith>(*shell_.launcher);
    shell_.openWith = own.openWith.get();
  }
  if (!shell_.prompter) {
    own.prompter = std::make_unique<WxPrompter>();
    shell_.prompter = own.prompter.get();
  }
  return shell_;
}

std::string DistributeLessonService::FindRuntime(const std::string& type, const std::string& typeCommand) {
  if (IsRegularFile(runtimePath_)) return runtimePath_;
  ShellKit& shell = Shell();

  std::string className;
  if (shell.classes->KeyExists("." + type + "\\shell")) className = "." + type;
  if (shell.classes->KeyExists("Max Collectives\\shell")) className = "Max Collectives";
  std::string candidate = typeCommand;
  if (auto value = shell.classes->DefaultValue(className + "\\shell\\" + "open" + "\\command")) candidate = *value;
  // "\"path\" \"%1\"" cut at '%' leaves "\"path\" \"": keep what the first
  // pair of quotes holds. The type's command is cut the same way, so that it
  // yields its program too.
  candidate = candidate.substr(0, candidate.find('%'));
  candidate = AfterFirst(BeforeLast(BeforeLast(candidate, '"'), '"'), '"');
  if (IsRegularFile(candidate)) return runtimePath_ = candidate;

  runtimePath_ = shell.defaultRuntime;
  if (IsRegularFile(runtimePath_)) return runtimePath_;

  const fs::path fallback(runtimePath_);
  wxString chosen;
  if (!shell.prompter->ChooseFile("Where is MaxMSP Runtime?", ToWxString(fallback.parent_path().string()),
                                  ToWxString(fallback.filename().string()), "*", &chosen))
    return {};
  return runtimePath_ = ToStdString(chosen);
}

bool DistributeLessonService::OpenLessonFile(const wxString& file, const wxString& parameters, const wxString& userName,
                                             const wxString& role) {
  const std::string path = ToStdString(file);
  // The type is the part of the file's name after its last '.'; a name that
  // starts with its only '.' (".pat") has none.
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
    wxLogError("File doesn't have extension.");
    return false;
  }
  const std::string type = name.substr(dot + 1);
  // Role files are named by lesson files that peers share: only a file that
  // a download put below the download root is ever started.
  if (!InsideFolder(path, ToStdString(downloadRoot_))) {
    wxLogError("The role's file is not a file of the download folder: %s", file);
    return false;
  }
  ShellKit& shell = Shell();
  const std::optional<shell::FileType> fileType = shell.fileTypes->Find(type);
  const bool isPatch = type == "pat" || type == "mxb";
  std::string error;

  if (!isPatch) {
    // Only the patch runtime is the client's own. Any other program may hand
    // its words to a shell (a wrapper, an interpreter, a script), and no look
    // at its command can tell, so the names that a peer chose (below the
    // download folder) must hold no shell syntax. Lesson material has no
    // honest use for it.
    const std::string chosen = (fs::path(path).parent_path().filename() / fs::path(path).filename()).string();
    if (shell::HasShellSyntax(chosen)) {
      wxLogError(
          "The role's file \"%s\" is not opened: its name holds characters that a shell reads as commands, "
          "and only the patch runtime is given such names.",
          ShownName(chosen));
      return false;
    }
    if (!shell.prompter->AskYesNo(
            wxString::Format("The role's file \"%s\" is no patch. Open it with its program?", ShownName(name)),
            "Question"))
      return false;
  }
  if (!fileType) {
    if (!shell.openWith->OfferOpenWith(path, &error)) wxLogError("The file could not be opened: %s", ToWxString(error));
    return true;
  }
  if (fileType->openCommand.empty() && type != "pat") {
    wxLogError("You have to download a program to run this type of file");
    return false;
  }

  std::vector<std::string> argv;
  if (isPatch) {
    const std::string runtime = FindRuntime(type, fileType->openCommand);
    if (runtime.empty()) return false;
    argv = {runtime, path};
    const std::vector<std::string> words = ParameterWords(ToStdString(parameters), type == "pat", ToStdString(userName),
                                                          ToStdString(role));
    argv.insert(argv.end(), words.begin(), words.end());
  } else {
    // The lesson's parameter words are the runtime's only: to another
    // program a peer's words are options and commands ("+so%" or "-c" for an
    // editor, "-e" for an interpreter). It gets the file and the words that
    // the user's own association holds.
    argv = shell::CommandArguments(fileType->openCommand, path);
  }
  if (!shell.launcher->Start(argv, &error))
    wxLogError("The program %s could not be started: %s", ToWxString(argv[0]), ToWxString(error));
  return true;
}

}  // namespace quendra
