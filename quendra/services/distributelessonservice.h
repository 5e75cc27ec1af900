#pragma once
// The client's lesson service: the local and the active lesson lists, the
// lesson folders, reading lessons and the lookups of the lesson workflow.
//
// Lessons are shared between the lists (LessonPtr): clearing or rescanning a
// list drops its references only, so a lesson that is active (or that the
// window still remembers) stays alive.
//
// Calls come from the GUI thread and the main window's event thread; the
// caller serialises them. Only the parser set-up and its grammar cache are
// locked inside.
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quendra/services/lesson.h"

namespace shell {
class ClassesRoot;
class FileTypeLookup;
class OpenWithStep;
class ProcessLauncher;
}  // namespace shell

namespace quendra {

class LessonGrammarCache;
class Prompter;
class TransferMonitor;

// Caps on what one role's material may take: the downloaded file, and what
// its zip archive unpacks to (all files together, at most maxRatio times the
// archive's own size but never less than 1 MiB, and at most maxEntries
// entries).
struct UnzipLimits {
  size_t maxEntries = 10000;
  std::uint64_t maxBytes = std::uint64_t{1} << 30;
  std::uint64_t maxRatio = 1000;
};

// The caps as the user set them: QUENDRA_MATERIAL_MAX_MB (megabytes, default
// 1024), QUENDRA_MATERIAL_MAX_ENTRIES (default 10000) and
// QUENDRA_MATERIAL_MAX_RATIO (default 1000). A variable that is unset, not a
// whole positive number or out of range leaves its default.
UnzipLimits UnzipLimitsFromEnvironment();

// What opening a role's file talks to. Null members take the client's own
// (the classes file of the user's configuration, the desktop's file types,
// the desktop opener, posix_spawn, the toolkit's dialogs).
struct ShellKit {
  shell::ClassesRoot* classes = nullptr;
  shell::FileTypeLookup* fileTypes = nullptr;
  shell::OpenWithStep* openWith = nullptr;
  shell::ProcessLauncher* launcher = nullptr;
  Prompter* prompter = nullptr;
  // The runtime used when none is registered; empty: the build's maxhost.
  std::string defaultRuntime;
};

// The folder name of a role's material: its file name up to the LAST '.'
// (the whole name when it has none). Downloads and starts both use it; see
// materialnames.h for the checks of these names.
wxString MaterialFolderName(const wxString& fileName);

// The install folder: $ProgramFiles (leading white space removed) followed by
// "Orvanta/Cooperative Lessons/". Without that variable, the XDG data folder
// ($XDG_DATA_HOME, else $HOME/.local/share) stands in. Ends with '/'.
wxString InstallFolder();

class DistributeLessonService {
 public:
  // useFolder: lessons come from `folder` (the install folder when it is
  // empty); otherwise from "Lesson" in the working directory. A folder text
  // ends with a separator.
  DistributeLessonService(bool useFolder, const wxString& folder);
  virtual ~DistributeLessonService();
  DistributeLessonService(const DistributeLessonService&) = delete;
  DistributeLessonService& operator=(const DistributeLessonService&) = delete;

  // Parser library set-up, once per service; released by TerminateXml (and
  // the destructor). False when the library cannot be initialised.
  bool InitializeXml();
  void TerminateXml();

  // Rescans "Lesson" (or `folder`) into the local list: every "*.xml" entry
  // that reads as a valid lesson, by name order, with the status "READY".
  // Null, with an empty list, when the folder lacks the lesson schema.
  const LessonList* LoadLocalLessons();
  const LessonList* LoadLessonsFromFolder(const wxString& folder);

  // Reads one lesson of the lesson folder with the given status, or null.
  // Without use-folder, a name that holds "Lesson" is a path relative to the
  // working directory, any other name a file of "Lesson". The last argument
  // is accepted for the window's calls and not used: the lesson is always
  // read from its file.
  LessonPtr LoadLesson(const wxString& fileName, const wxString& status, bool copy = false);

  // Reads one description file (validated against the schema of its folder).
  std::unique_ptr<Lesson> ParseLessonFile(const std::string& path, const wxString& status);

  void AddLocalLesson(LessonPtr lesson);
  void AddActiveLesson(LessonPtr lesson);
  const LessonList& GetLocalLessons() const { return local_; }
  const LessonList& GetActiveLessons() const { return active_; }
  // Empties the list given (GetLocalLessons() or GetActiveLessons()).
  void ClearLessonList(const LessonList& list);
  void ClearLocalLessons() { ClearLessonList(local_); }
  void ClearActiveLessons() { ClearLessonList(active_); }
  // Take one lesson out of the active list; true when one was removed.
  bool RemoveActiveLesson(const wxString& id, const wxString& owner);
  bool RemoveActiveLessonByPath(const wxString& pathOrUrl, const wxString& owner);

  // First lesson whose Description equals `description` (any owner), or whose
  // Description contains it and whose status is `owner`.
  LessonPtr FindLesson(const LessonList& list, const wxString& description, const wxString& owner) const;
  // First active lesson for a file path or URL and an owner (empty: any).
  LessonPtr FindActiveLesson(const wxString& pathOrUrl, const wxString& owner) const;
  // The LAST role of the lesson with that name; null when none (or no lesson).
  static Role* FindRole(Lesson* lesson, const wxString& roleName);
  bool IsLessonActive(const wxString& id, const wxString& owner) const;
  // Roles whose status does not read "READY".
  static int CountBusyRoles(const Lesson* lesson);

  static bool FileExists(const wxString& path);
  void SetDownloadFolder(const wxString& path) { downloadRoot_ = path; }
  wxString GetDownloadFolder() const { return downloadRoot_; }

  // The folder that LoadLesson reads from in use-folder mode.
  wxString GetLessonFolder() const;
  bool UsesFolder() const { return useFolder_; }

  // -- Lesson material: download and unpacking, opening a role's file. ------
  // Each lives in a source file of its own beside this one.

  // "HTTP" for a URL starting with "http" (https too), "FTP" for "ftp",
  // "Local" for anything else; case-sensitive.
  wxString GetUrlScheme(const wxString& url) const;
  // Fetches `url` into <download root>/<material folder>/<file name>, where
  // the file name is the URL's part after its last '/'; a ".zip" file is
  // unpacked there instead. Names on disk are the UTF-8 form of the URL's
  // text, and the URL goes out percent-encoded from UTF-8. Names that are
  // not plain (see materialnames.h) are refused before anything is fetched.
  // The file is fetched and unpacked in a staging folder of its own below
  // the download root and moved into the material folder only when all of
  // it arrived, so a failure or a Cancel leaves nothing behind, and older
  // material stays as it was. An empty answer is a failure. The error
  // tells a server without the file, an answer that is not HTTP, a full
  // disk and a name too long for the disk from a failed connection.
  // Blocks the calling thread: the window runs it on a worker (see
  // TransferRunner) with the monitor set below, whose Cancel stops the
  // download and the unpacking. Only the URL is used of the six texts.
  // False on failure, with an error logged (none when cancelled).
  bool DownloadLesson(const wxString& url, const wxString& fileName, const wxString& parameters,
                      const wxString& userName, const wxString& roleName, const wxString& extra);
  // Removes the staging folders that downloads of ended clients left below
  // the download root, when no download is running. The window calls it at
  // start; every download calls it first.
  void RemoveStaleDownloads();
  // Unpacks the archive flat into its own folder: each file entry by its
  // base name in UTF-8 (as marked, else its bytes when they are UTF-8, else
  // its bytes read as Latin-1; entries named "", "." or ".." and the
  // archive's own name are skipped), within the caps. Two
  // entries of one name refuse the archive. True when every file was
  // written whole; otherwise what it wrote is removed again.
  bool Unzip(const wxString& archivePath);
  // Starts the program for a role's file (a patch in the runtime, with the
  // role's parameters, the user and the role; another type with its own
  // program after the user agrees). Runs on the GUI thread. False when
  // nothing was started.
  bool OpenLessonFile(const wxString& file, const wxString& parameters, const wxString& userName, const wxString& role);

  // Progress and cancelling of DownloadLesson (null: none); not owned.
  void SetTransferMonitor(TransferMonitor* monitor) { monitor_ = monitor; }
  void SetUnzipLimits(const UnzipLimits& limits) { unzipLimits_ = limits; }
  void SetShell(const ShellKit& shell);
  // The remembered runtime path (empty until a patch was opened).
  std::string GetRuntimePath() const { return runtimePath_; }

 private:
  const LessonList* ScanFolder(const std::string& folder);
  // The runtime for a patch of `type`: remembered, registered, default or
  // chosen by the user. Empty when the user cancelled the choice.
  std::string FindRuntime(const std::string& type, const std::string& typeCommand);
  // Fills the null members of shell_ with the client's own.
  ShellKit& Shell();

  wxString downloadRoot_;
  std::string runtimePath_;  // remembered path of the patch runtime
  LessonList local_;
  LessonList active_;
  bool useFolder_;
  wxString folder_;

  std::mutex xmlMutex_;
  bool xmlInitialized_ = false;
  std::unique_ptr<LessonGrammarCache> grammars_;

  TransferMonitor* monitor_ = nullptr;
  UnzipLimits unzipLimits_;
  bool unzipCancelled_ = false;  // the last Unzip ended by a Cancel
  ShellKit shell_;
  struct OwnShell;
  std::shared_ptr<OwnShell> ownShell_;  // made on first use
};

}  // namespace quendra
