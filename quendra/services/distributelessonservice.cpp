/*
 * Provides the lesson service's folder and list work. It reads the material caps from environment
 * variables and works out the install folder. It starts the XML parser once under a mutex and
 * scans a lesson folder into the local list, checking each "*.xml" entry against the folder's
 * schema through the shared grammar cache. LoadLesson picks a path by the use-folder setting and
 * reads it through ParseLessonFile. The lookups walk the lists and match by id, file name or
 * description together with the status text, which serves as the owner.
 */
#include "quendra/services/distributelessonservice.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "quendra/services/lessonxml.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

// Folder in the working directory used without use-folder; LoadLesson also takes any name
// containing this text as a path as it stands.
const char kLessonFolder[] = "Lesson";
// Status that scanned lessons get, and the only role status that CountBusyRoles does not count as
// busy.
const wxString kReady = "READY";

// The part after the last '\' or '/' (the whole text when it has neither).
wxString AfterLastSeparator(const wxString& text) {
  // Example: "a/b\\c.xml" gives "c.xml"; "c.xml" stays "c.xml".
  const size_t at = text.find_last_of("\\/");
  return at == wxString::npos ? text : text.substr(at + 1);
}

bool IsFolder(const std::string& path) {
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

namespace {

// A whole positive number no greater than max, or fallback.
std::uint64_t PositiveSetting(const char* name, std::uint64_t fallback, std::uint64_t max) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  std::uint64_t value = 0;
  // Only digits are accepted: a sign, blank or suffix gives the fallback. Examples: "250" gives
  // 250; "12a" gives the fallback.
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return fallback;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    // Stopping as soon as value passes max keeps the next multiply within 64 bits for these
    // bounds.
    if (value > max) return fallback;
  }
  // "0" or "000" also give the fallback, since a cap of zero is not taken.
  return value == 0 ? fallback : value;
}

}  // namespace

UnzipLimits UnzipLimitsFromEnvironment() {
  UnzipLimits limits;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Read in MiB (default 1024 = maxBytes / kMiB) and scaled back: "512" gives 512 * 1048576 =
  // 536870912 bytes.
  limits.maxBytes = PositiveSetting("QUENDRA_MATERIAL_MAX_MB", limits.maxBytes / kMiB, std::uint64_t{1} << 30) * kMiB;
  limits.maxEntries = static_cast<size_t>(
      PositiveSetting("QUENDRA_MATERIAL_MAX_ENTRIES", limits.maxEntries, 100000000));
  limits.maxRatio = PositiveSetting("QUENDRA_MATERIAL_MAX_RATIO", limits.maxRatio, 1000000000);
  return limits;
}

wxString InstallFolder() {
  std::string base;
  if (const char* programFiles = std::getenv("ProgramFiles")) {
    base = programFiles;
    const size_t start = base.find_first_not_of(" \t\r\n\f\v");
    // A value of only white space ends empty and falls through to the XDG folders.
    base = start == std::string::npos ? std::string() : base.substr(start);
  }
  if (base.empty()) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored. With neither variable usable, base stays empty and the
    // folder becomes the relative "Orvanta/Cooperative Lessons/".
    if (dataHome && dataHome[0] == '/') {
      base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home && home[0]) {
      base = (fs::path(home) / ".local" / "share").string();
    }
  }
  fs::path folder = base.empty() ? fs::path("Orvanta") : fs::path(base) / "Orvanta";
  folder /= "Cooperative Lessons";
  return ToWxString(folder.string() + "/");
}

DistributeLessonService::DistributeLessonService(bool useFolder, const wxString& folder)
    : downloadRoot_("Patch/lesson.pat"),
      useFolder_(useFolder),
      folder_(folder),
      grammars_(std::make_unique<LessonGrammarCache>()) {}

DistributeLessonService::~DistributeLessonService() {
  // Both lists drop their references before the parser library is terminated.
  active_.clear();
  local_.clear();
  TerminateXml();
}

bool DistributeLessonService::InitializeXml() {
  std::lock_guard<std::mutex> lock(xmlMutex_);
  // A throwing Initialize leaves the flag false, so a later call tries again.
  if (xmlInitialized_) return true;
  try {
    xercesc::XMLPlatformUtils::Initialize();
  } catch (...) {
    return false;
  }
  xmlInitialized_ = true;
  return true;
}

void DistributeLessonService::TerminateXml() {
  std::lock_guard<std::mutex> lock(xmlMutex_);
  if (!xmlInitialized_) return;
  // Grammars belong to the library and go before it.
  grammars_->Clear();
  // Terminate runs only when this service's Initialize succeeded, and only once per Initialize.
  xercesc::XMLPlatformUtils::Terminate();
  xmlInitialized_ = false;
}

std::unique_ptr<Lesson> DistributeLessonService::ParseLessonFile(const std::string& path, const wxString& status) {
  if (!InitializeXml()) return nullptr;
  // No grammar pool is passed here, unlike ScanFolder's, which hands each file the pool it looked
  // up once.
  return ReadLessonFile(path, status, *grammars_);
}

// Recomputed on each call, so changes to the environment variables take effect.
wxString DistributeLessonService::GetLessonFolder() const { return folder_.empty() ? InstallFolder() : folder_; }

const LessonList* DistributeLessonService::LoadLocalLessons() { return ScanFolder(kLessonFolder); }

const LessonList* DistributeLessonService::LoadLessonsFromFolder(const wxString& folder) {
  return ScanFolder(ToStdString(folder));
}

const LessonList* DistributeLessonService::ScanFolder(const std::string& folder) {
  // When the parser cannot start, the old list is returned uncleared; a missing schema below
  // instead clears it and returns null.
  if (!InitializeXml()) return &local_;
  local_.clear();

  std::error_code ec;
  if (!IsFolder(folder) || !fs::is_regular_file(fs::path(folder) / kLessonSchemaFileName, ec)) return nullptr;

  // Every entry named "*.xml", files, folders and hidden ones alike; those
  // that are no valid lesson are skipped by the reader. Name order keeps the
  // list stable from one scan to the next.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      // The suffix test is case-sensitive, so "A.XML" is not read.
      if (name.size() >= 4 && name.substr(name.size() - 4) == ".xml") names.emplace_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());

  std::string path = folder;
  // The folder prefix is built once; each file's path is made by cutting back to folderLength and
  // appending the name.
  if (!path.empty() && path.back() != '/') path += '/';
  const size_t folderLength = path.size();
  // The schema is looked up once for the whole scan; when it does not
  // compile, no file can be valid against it.
  const std::shared_ptr<xercesc::XMLGrammarPool> grammar = grammars_->PoolFor(path + kLessonSchemaFileName);
  // The list is already empty here, so a schema that does not compile yields an empty list, not
  // null.
  if (!grammar) return &local_;
  local_.reserve(names.size());
  for (const auto& name : names) {
    path.resize(folderLength);
    path += name;
    std::unique_ptr<Lesson> lesson = ReadLessonFile(path, kReady, *grammars_, grammar);
    if (lesson) local_.push_back(std::move(lesson));
  }
  return &local_;
}

LessonPtr DistributeLessonService::LoadLesson(const wxString& fileName, const wxString& status, bool /*copy*/) {
  if (!InitializeXml()) return nullptr;
  std::string path;
  if (useFolder_) {
    const std::string folder = ToStdString(GetLessonFolder());
    if (!IsFolder(folder)) return nullptr;
    // The folder must exist even though the file itself is checked only by the reader.
    path = (fs::path(folder) / ToStdString(fileName)).string();
  } else {
    if (!IsFolder(kLessonFolder)) return nullptr;
    const std::string name = ToStdString(fileName);
    // Contains is case-sensitive. Example: "Lesson/a.xml" stays as it is; "a.xml" becomes
    // "Lesson/a.xml".
    path = fileName.Contains(kLessonFolder) ? name : (fs::path(kLessonFolder) / name).string();
  }
  return ParseLessonFile(path, status);
}

void DistributeLessonService::AddLocalLesson(LessonPtr lesson) {
  // Null lessons are ignored.
  if (lesson) local_.push_back(std::move(lesson));
}

void DistributeLessonService::AddActiveLesson(LessonPtr lesson) {
  if (lesson) active_.push_back(std::move(lesson));
}

void DistributeLessonService::ClearLessonList(const LessonList& list) {
  // Lists are told apart by address, so a copy of a list empties nothing.
  if (&list == &local_)
    local_.clear();
  else if (&list == &active_)
    active_.clear();
}

bool DistributeLessonService::RemoveActiveLesson(const wxString& id, const wxString& owner) {
  // Only the first lesson with this id and exactly this status is removed.
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const LessonPtr& l) { return l->GetID() == id && l->GetStatus() == owner; });
  if (it == active_.end()) return false;
  active_.erase(it);
  return true;
}

bool DistributeLessonService::RemoveActiveLessonByPath(const wxString& pathOrUrl, const wxString& owner) {
  const wxString name = AfterLastSeparator(pathOrUrl);
  auto it = std::find_if(active_.begin(), active_.end(), [&](const LessonPtr& l) {
    return l->GetFilePath().Contains(name) && l->GetStatus().Contains(owner);
  });
  if (it == active_.end()) return false;
  active_.erase(it);
  return true;
}

LessonPtr DistributeLessonService::FindLesson(const LessonList& list, const wxString& description,
                                              const wxString& owner) const {
  for (const auto& lesson : list) {
    const wxString text = lesson->GetDescription();
    // An exact description matches whatever the owner; a partial one needs the exact owner.
    if (text == description || (text.Contains(description) && lesson->GetStatus() == owner)) return lesson;
  }
  return nullptr;
}

LessonPtr DistributeLessonService::FindActiveLesson(const wxString& pathOrUrl, const wxString& owner) const {
  if (useFolder_) {
    const wxString name = AfterLastSeparator(pathOrUrl);
    for (const auto& lesson : active_) {
      const wxString path = lesson->GetFilePath();
      // With an empty owner this test needs an empty status; the next one takes any lesson whose
      // path holds the whole given text.
      if (AfterLastSeparator(path) == name && lesson->GetStatus() == owner) return lesson;
      if (owner.empty() && path.Contains(pathOrUrl)) return lesson;
    }
    return nullptr;
  }

  // Paths and URLs with '/' are compared in their "Lesson\name" form.
  const auto lessonForm = [](const wxString& text) {
    return text.Contains("/") ? wxString("Lesson\\") + text.AfterLast('/') : text;
  };
  const wxString given = lessonForm(pathOrUrl);
  for (const auto& lesson : active_) {
    const wxString path = lesson->GetFilePath();
    if (owner.empty()) {
      // Without an owner, the lesson's file name need only contain the given file name.
      if (AfterLastSeparator(path).Contains(AfterLastSeparator(given))) return lesson;
    } else if (lessonForm(path).EndsWith(given) && lesson->GetStatus() == owner) {
      return lesson;
    }
  }
  return nullptr;
}

Role* DistributeLessonService::FindRole(Lesson* lesson, const wxString& roleName) {
  if (!lesson) return nullptr;
  auto& roles = lesson->GetRoles();
  // Walking backwards makes the last role of that name win.
  for (auto it = roles.rbegin(); it != roles.rend(); ++it)
    if (it->GetRoleName() == roleName) return &*it;
  return nullptr;
}

bool DistributeLessonService::IsLessonActive(const wxString& id, const wxString& owner) const {
  return std::any_of(active_.begin(), active_.end(),
                     [&](const LessonPtr& l) { return l->GetID() == id && l->GetStatus() == owner; });
}

int DistributeLessonService::CountBusyRoles(const Lesson* lesson) {
  if (!lesson) return 0;
  int busy = 0;
  for (const auto& role : lesson->GetRoles())
    if (role.GetRoleStatus() != kReady) ++busy;
  return busy;
}

bool DistributeLessonService::FileExists(const wxString& path) {
  std::error_code ec;
  const auto status = fs::status(ToStdString(path), ec);
  // Errors and folders give false; any other existing entry, not only a regular file, gives true.
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace quendra
