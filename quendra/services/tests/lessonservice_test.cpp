// The lesson service: folder scans, loading, the two lists and the lookups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "quendra/services/distributelessonservice.h"
#include "quendra/services/tests/lessontest_helpers.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace fs = std::filesystem;
using lessontest::SimpleLesson;

namespace {

// Turns each lesson's Description into a std::string so a whole list can be compared against a
// vector literal in one assertion.
std::vector<std::string> Descriptions(const LessonList& list) {
  std::vector<std::string> out;
  for (const auto& l : list) out.push_back(ToStdString(l->GetDescription()));
  return out;
}

// Runs the test in a temporary working directory, as quendra runs in its own.
class LessonInWorkingDir : public ::testing::Test {
 protected:
  // Saves the current directory before switching, so TearDown can return to it; relative paths
  // such as "Lesson" below then resolve inside the temporary folder.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(work.path());
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary folder
  // before `work` goes away.
  void TearDown() override { fs::current_path(previous_); }
  testsupport::TempDir work;
  lessontest::CapturedLog log;  // keeps the reader's reports out of the output

 private:
  fs::path previous_;
};

// A lesson folder with two valid lessons, an invalid one, a folder and a
// hidden file named like lessons, and a file of another kind.
void FillLessonFolder(const fs::path& folder) {
  // The folder may not exist yet, as with the nested install path under "pf".
  fs::create_directories(folder);
  // Scans need this schema next to the lessons; the schema tests below show that without it a scan
  // returns null.
  lessontest::CopySchema(folder);
  lessontest::WriteFile(folder, "b_quartet.xml", SimpleLesson("Q1", "Quartet"));
  lessontest::WriteFile(folder, "a_duet.xml", SimpleLesson("D1", "Duet"));
  // A body with only a Description and no ID; the scans expect it to be left out.
  lessontest::WriteFile(folder, "c_broken.xml", lessontest::LessonXml("<Description>x</Description>"));
  // Its name starts with a dot, yet the scan is expected to list it.
  lessontest::WriteFile(folder, ".hidden.xml", SimpleLesson("H1", "Hidden"));
  lessontest::WriteFile(folder, "notes.txt", SimpleLesson("N1", "Not a lesson file"));
  // A directory with a .xml name, expected to be skipped.
  fs::create_directory(folder / "d_folder.xml");
}

using LessonFolderScanTest = LessonInWorkingDir;

TEST_F(LessonFolderScanTest, ScanListsValidLessonsByNameAndSkipsTheRest) {
  const fs::path folder = work.path() / "lessons";
  FillLessonFolder(folder);
  DistributeLessonService service(true, "");
  // The folder text ends in a slash, and the file path checked below is that text followed by the
  // file name.
  const LessonList* list = service.LoadLessonsFromFolder(ToWxString(folder.string() + "/"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, &service.GetLocalLessons());
  // Sorted by file name: ".hidden.xml" comes before "a_duet.xml" because '.' sorts before letters,
  // then "b_quartet.xml"; c_broken, notes.txt and the d_folder.xml directory are dropped, leaving
  // three.
  EXPECT_EQ(Descriptions(*list), (std::vector<std::string>{"Hidden", "Duet", "Quartet"}));
  // Freshly scanned lessons carry the status "READY".
  for (const auto& l : *list) EXPECT_EQ(l->GetStatus(), "READY");
  EXPECT_EQ(ToStdString((*list)[1]->GetFilePath()), folder.string() + "/a_duet.xml");
}

TEST_F(LessonFolderScanTest, LocalScanReadsTheLessonFolderOfTheWorkingDirectory) {
  FillLessonFolder("Lesson");
  DistributeLessonService service(false, "");
  // With the first constructor argument false, the local scan reads "Lesson" relative to the
  // working directory, and the stored paths keep that relative form.
  const LessonList* list = service.LoadLocalLessons();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1]->GetFilePath(), "Lesson/a_duet.xml");
}

TEST_F(LessonFolderScanTest, WithoutTheSchemaNothingIsListed) {
  FillLessonFolder("Lesson");
  DistributeLessonService service(false, "");
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  ASSERT_FALSE(service.GetLocalLessons().empty());

  // Without the schema the scan fails outright: null is returned and the list filled earlier is
  // emptied rather than left stale.
  fs::remove("Lesson/CooperativeLessonSchema.xsd");
  EXPECT_EQ(service.LoadLocalLessons(), nullptr);
  EXPECT_TRUE(service.GetLocalLessons().empty());

  fs::create_directory("Lesson/CooperativeLessonSchema.xsd");  // a folder is no schema
  EXPECT_EQ(service.LoadLocalLessons(), nullptr);
  // A folder that does not exist also returns null.
  EXPECT_EQ(service.LoadLessonsFromFolder(ToWxString((work.path() / "absent/").string())), nullptr);
}

TEST_F(LessonFolderScanTest, EachScanValidatesAgainstTheSchemaAsItIsThen) {
  FillLessonFolder("Lesson");
  DistributeLessonService service(false, "");
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  ASSERT_EQ(service.GetLocalLessons().size(), 3u);

  // A schema that demands a Note, which none of the lessons has.
  std::string schema;
  {
    // Reads the shipped schema whole so it can be written back after being edited.
    std::ifstream in("Lesson/CooperativeLessonSchema.xsd");
    schema.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string original = schema;
  const std::string optionalNote = "<xs:element name=\"Note\" type=\"xs:string\" minOccurs=\"0\"/>";
  // If the shipped schema has no such declaration the test stops here rather than checking an
  // unchanged schema.
  const size_t at = schema.find(optionalNote);
  ASSERT_NE(at, std::string::npos);
  schema.replace(at, optionalNote.size(), "<xs:element name=\"Note\" type=\"xs:string\"/>");
  lessontest::WriteFile("Lesson", "CooperativeLessonSchema.xsd", schema);
  // The scan itself succeeds and returns non-null, but each lesson now fails validation, so the
  // list is empty; a missing schema returns null instead.
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  EXPECT_TRUE(service.GetLocalLessons().empty());

  // A schema that does not compile lists nothing either; the original again
  // lists all three.
  lessontest::WriteFile("Lesson", "CooperativeLessonSchema.xsd", "<xs:schema");
  // A schema that cannot be parsed likewise yields a non-null but empty list.
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  EXPECT_TRUE(service.GetLocalLessons().empty());
  lessontest::WriteFile("Lesson", "CooperativeLessonSchema.xsd", original);
  // Writing the original text back brings all three lessons back, so the schema is read again on
  // each scan.
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  EXPECT_EQ(service.GetLocalLessons().size(), 3u);
}

TEST_F(LessonFolderScanTest, RescanNeverFreesALessonThatIsStillActive) {
  FillLessonFolder("Lesson");
  DistributeLessonService service(false, "");
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  LessonPtr opened = service.GetLocalLessons().front();
  // `watch` observes the lesson without keeping it alive, so its expiry shows whether anything
  // still holds it.
  std::weak_ptr<Lesson> watch = opened;
  opened->SetStatus("anna");  // opened locally: the local lesson becomes active
  service.AddActiveLesson(opened);
  // From here on the active list is the only holder of the lesson.
  opened.reset();

  // Rescanning replaces the local list and clearing drops it; the lesson must survive on the
  // active list's reference alone.
  ASSERT_NE(service.LoadLocalLessons(), nullptr);
  service.ClearLocalLessons();
  ASSERT_FALSE(watch.expired());
  ASSERT_EQ(service.GetActiveLessons().size(), 1u);
  // The first local lesson was ".hidden.xml", whose Description is "Hidden" and whose ID is "H1".
  EXPECT_EQ(service.GetActiveLessons()[0]->GetDescription(), "Hidden");
  EXPECT_TRUE(service.IsLessonActive("H1", "anna"));

  // Taking it out of the active list hands it to whoever still holds it.
  LessonPtr held = service.FindActiveLesson("Lesson/.hidden.xml", "anna");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(service.RemoveActiveLesson("H1", "anna"));
  // After removal the lesson is still readable through `held`, now its only reference.
  EXPECT_EQ(held->GetID(), "H1");
}

TEST_F(LessonFolderScanTest, LoadLessonReadsFromTheRightFolder) {
  FillLessonFolder("Lesson");
  const fs::path own = work.path() / "own lessons";
  FillLessonFolder(own);
  lessontest::WriteFile(own, "only_here.xml", SimpleLesson("O1", "Own"));
  const fs::path install = work.path() / "pf" / "Orvanta" / "Cooperative Lessons";
  FillLessonFolder(install);
  // Points ProgramFiles at the temporary "pf" folder so the install folder resolves to the tree
  // filled above; the variable is restored when `programFiles` goes out of scope.
  testsupport::ScopedEnv programFiles("ProgramFiles", (work.path() / "pf").string());

  // False reads the relative "Lesson" folder; true with a folder reads that folder; true with an
  // empty folder reads the install folder.
  DistributeLessonService lessonDir(false, "");
  DistributeLessonService ownDir(true, ToWxString(own.string() + "/"));
  DistributeLessonService installDir(true, "");
  struct Case {
    const char* name;
    DistributeLessonService* service;
    wxString file;
    std::string path;  // of the lesson read; empty: nothing is read
  };
  // A bare name is joined to the service's folder, a path already starting with "Lesson/" is used
  // as given, and a file that exists only in another folder is not found.
  const std::vector<Case> cases = {
      {"name in Lesson", &lessonDir, "a_duet.xml", "Lesson/a_duet.xml"},
      {"received context path", &lessonDir, "Lesson/b_quartet.xml", "Lesson/b_quartet.xml"},
      {"invalid file", &lessonDir, "c_broken.xml", ""},
      {"missing file", &lessonDir, "absent.xml", ""},
      {"own folder", &ownDir, "only_here.xml", own.string() + "/only_here.xml"},
      {"install folder", &installDir, "a_duet.xml", install.string() + "/a_duet.xml"},
      {"not in the install folder", &installDir, "only_here.xml", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument comes back as the lesson's status, which the check below reads.
    const LessonPtr lesson = c.service->LoadLesson(c.file, "bob", false);
    if (c.path.empty()) {
      EXPECT_EQ(lesson, nullptr);
      continue;
    }
    ASSERT_NE(lesson, nullptr);
    EXPECT_EQ(ToStdString(lesson->GetFilePath()), c.path);
    EXPECT_EQ(lesson->GetStatus(), "bob");
  }

  // With the folder gone, loading returns null also when the third argument is true.
  fs::remove_all("Lesson");
  EXPECT_EQ(lessonDir.LoadLesson("a_duet.xml", "bob", true), nullptr);
}

// Sets or removes environment variables for one test.
class EnvTable {
 public:
  ~EnvTable() {
    // Puts back each variable saved by Set: a saved value is written again, a saved absence is
    // unset.
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name records the original, so setting the same name twice still
    // restores the value from before the test.
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value removes the variable, so a case can test its absence.
    value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
  }

 private:
  // nullopt marks a variable that was unset before the first Set.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LessonInstallFolderTest, ProgramFilesElseTheDataFolder) {
  struct Case {
    const char *programFiles, *dataHome, *home;
    const char* folder;
  };
  // ProgramFiles wins when set, with leading blanks dropped, and a blank-only value counts as
  // unset; then XDG_DATA_HOME is used, but only when absolute; otherwise HOME/.local/share. Every
  // expected result ends with a slash.
  const Case cases[] = {
      {"/opt/pf", "/data", "/home/u", "/opt/pf/Orvanta/Cooperative Lessons/"},
      {" \t/opt/pf", nullptr, nullptr, "/opt/pf/Orvanta/Cooperative Lessons/"},
      {nullptr, "/data", "/home/u", "/data/Orvanta/Cooperative Lessons/"},
      {"  ", nullptr, "/home/u", "/home/u/.local/share/Orvanta/Cooperative Lessons/"},
      {nullptr, "relative", "/home/u", "/home/u/.local/share/Orvanta/Cooperative Lessons/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // A fresh table per case restores the environment before the next case sets it.
    EnvTable env;
    env.Set("ProgramFiles", c.programFiles);
    env.Set("XDG_DATA_HOME", c.dataHome);
    env.Set("HOME", c.home);
    EXPECT_EQ(ToStdString(InstallFolder()), c.folder);
  }
}

// ---------------------------------------------------------------------------
// Lookups over lists built by hand.

LessonPtr MakeLesson(const wxString& id, const wxString& path, const wxString& description, const wxString& owner) {
  // The fifth argument becomes the status, which the lookups and removals below use as the owner.
  return std::make_shared<Lesson>(id, path, description, "", owner, "");
}

class LessonLookupTest : public ::testing::Test {
 protected:
  // Index of `lesson` in the active list, -1 for null, -2 for a stranger.
  int IndexOf(const LessonPtr& lesson, const LessonList& list) const {
    // Compares pointers, not contents, so the two D1 lessons that differ only by owner give
    // different indexes.
    if (!lesson) return -1;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == lesson) return static_cast<int>(i);
    return -2;
  }
  void AddActive(DistributeLessonService& s) {
    // Two entries share ID D1 and path and differ only by owner, so the owner is what tells them
    // apart.
    s.AddActiveLesson(MakeLesson("D1", "Lesson/duet.xml", "Duet", "anna"));              // 0
    s.AddActiveLesson(MakeLesson("D1", "Lesson/duet.xml", "Duet", "bob"));               // 1
    s.AddActiveLesson(MakeLesson("Q1", "Lesson/quartet.xml", "String Quartet", "bob"));  // 2
    s.AddActiveLesson(MakeLesson("R1", "Lesson/rhythm.xml", "Rhythm", "carl"));          // 3
  }
};

TEST_F(LessonLookupTest, FindLessonByDescriptionAndOwner) {
  DistributeLessonService s(false, "");
  AddActive(s);
  struct Case {
    wxString description, owner;
    int index;
  };
  // "Duet" equals the Description at 0 and 1, and the first wins whatever the owner; "Quartet" is
  // only contained in "String Quartet", so then the owner must match.
  const Case cases[] = {
      {"Duet", "bob", 0},  // exact Description ignores the owner: the FIRST
      {"Duet", "", 0},
      {"Quartet", "bob", 2},    // contained, with the owner
      {"Quartet", "anna", -1},  // contained, other owner
      {"String Quartet", "x", 2},
      {"duet", "anna", -1},  // case counts
      {"", "carl", 3},       // the empty text is in every Description
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToStdString(c.description + "/" + c.owner));
    EXPECT_EQ(IndexOf(s.FindLesson(s.GetActiveLessons(), c.description, c.owner), s.GetActiveLessons()), c.index);
  }
}

TEST_F(LessonLookupTest, FindActiveLessonWithoutUseFolder) {
  DistributeLessonService s(false, "");
  // Entry X at 0 comes before the others, so empty-owner lookups show that a non-matching entry is
  // passed over.
  s.AddActiveLesson(MakeLesson("X", "Lesson/other.xml", "Other", "dora"));  // 0
  AddActive(s);                                                             // 1..4
  // Stored with a backslash; the cases expect forward-slash and bare-name queries to find it.
  s.AddActiveLesson(MakeLesson("W", "Lesson\\win.xml", "Win", "erik"));     // 5
  struct Case {
    wxString given, owner;
    int index;
  };
  // From a URL only the file name counts, and slashes and backslashes are treated alike; with an
  // owner the first entry of that owner whose path ends with the query wins, while an empty owner
  // takes the first entry of any owner containing it.
  const Case cases[] = {
      {"http://lessons.school.example/get/quartet.xml", "bob", 3},  // URL with owner
      {"ftp://h/duet.xml", "bob", 2},
      {"Lesson/duet.xml", "anna", 1},
      {"duet.xml", "bob", 2},  // path ends with it
      {"Lesson\\duet.xml", "bob", 2},
      {"duet.xml", "zoe", -1},
      {"duet.xml", "", 1},  // empty owner: behind one that does not match
      {"Lesson/rhythm.xml", "", 4},
      {"\\Lesson\\rhythm", "", 4},  // part of the name
      {"Lesson/win.xml", "erik", 5},
      {"win.xml", "", 5},
      {"nothing.xml", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToStdString(c.given + " / " + c.owner));
    EXPECT_EQ(IndexOf(s.FindActiveLesson(c.given, c.owner), s.GetActiveLessons()), c.index);
  }
}

TEST_F(LessonLookupTest, FindActiveLessonWithUseFolder) {
  // With a folder, stored paths are absolute under it and a query is reduced to its name part.
  DistributeLessonService s(true, "/srv/lessons/");
  s.AddActiveLesson(MakeLesson("D1", "/srv/lessons/duet.xml", "Duet", "anna"));    // 0
  s.AddActiveLesson(MakeLesson("D1", "/srv/lessons/duet.xml", "Duet", "bob"));     // 1
  s.AddActiveLesson(MakeLesson("Q1", "/srv/lessons/quartet.xml", "Quartet", ""));  // 2
  struct Case {
    wxString given, owner;
    int index;
  };
  // With an owner the name must be equal, so "uet.xml" fails for bob although "duet.xml" ends with
  // it; with an empty owner containment is enough, so "lessons/quartet" finds index 2.
  const Case cases[] = {
      {"duet.xml", "bob", 1},
      {"duet.xml", "anna", 0},
      {"/srv/lessons/duet.xml", "bob", 1},  // the name part of a path
      {"duet.xml", "", 0},                  // contained, any owner
      {"lessons/quartet", "", 2},
      {"uet.xml", "bob", -1},  // the name must be equal with an owner
      {"duet.xml", "carl", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToStdString(c.given + " / " + c.owner));
    EXPECT_EQ(IndexOf(s.FindActiveLesson(c.given, c.owner), s.GetActiveLessons()), c.index);
  }
}

TEST_F(LessonLookupTest, RemoveActiveLessonsByIdOrPath) {
  struct Case {
    const char* name;
    bool byPath;
    wxString key, owner;
    std::vector<std::string> left;  // owners left, in order
  };
  // Each case starts from anna's duet, bob's duet, bob's quartet and carl's rhythm; a removal
  // leaves three, so `removed` is expected exactly when three remain. A path with an empty owner
  // removes the first match, anna's duet.
  const std::vector<Case> cases = {
      {"by ID and owner", false, "D1", "bob", {"anna", "bob", "carl"}},
      {"by ID, other owner", false, "D1", "carl", {"anna", "bob", "bob", "carl"}},
      {"by path, empty owner", true, "\\Lesson/duet.xml", "", {"bob", "bob", "carl"}},
      {"by path and owner", true, "\\Lesson/duet.xml", "bob", {"anna", "bob", "carl"}},
      {"by URL", true, "http://h/x/quartet.xml", "bob", {"anna", "bob", "carl"}},
      {"by path, unknown", true, "solo.xml", "", {"anna", "bob", "bob", "carl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service per case, so each removal starts from the same four entries.
    DistributeLessonService s(false, "");
    AddActive(s);
    const bool removed = c.byPath ? s.RemoveActiveLessonByPath(c.key, c.owner) : s.RemoveActiveLesson(c.key, c.owner);
    EXPECT_EQ(removed, c.left.size() == 3);
    std::vector<std::string> owners;
    for (const auto& l : s.GetActiveLessons()) owners.push_back(ToStdString(l->GetStatus()));
    EXPECT_EQ(owners, c.left);
  }
}

TEST_F(LessonLookupTest, RolesBusyCountsAndActivity) {
  DistributeLessonService s(false, "");
  AddActive(s);
  // IDs compare case-sensitively and must be paired with the owner.
  EXPECT_TRUE(s.IsLessonActive("D1", "bob"));
  EXPECT_FALSE(s.IsLessonActive("D1", "carl"));
  EXPECT_FALSE(s.IsLessonActive("d1", "bob"));

  Lesson lesson("Q1", "Lesson/q.xml", "Quartet", "", "bob", "");
  lesson.AddRole(Role("Violin", "", true, ""));
  lesson.AddRole(Role("Viola", "anna", true, "BUSY"));
  lesson.AddRole(Role("Violin", "", true, "READY"));
  lesson.AddRole(Role("Cello", "carl", false, "Busy"));  // any text but READY is busy
  // Of the four roles, Viola and Cello are counted; a null lesson counts zero.
  EXPECT_EQ(DistributeLessonService::CountBusyRoles(&lesson), 2);
  EXPECT_EQ(DistributeLessonService::CountBusyRoles(nullptr), 0);

  // The name occurs twice and the later role is returned; the lookup is case-sensitive, and a null
  // lesson yields null.
  Role* violin = DistributeLessonService::FindRole(&lesson, "Violin");
  EXPECT_EQ(violin, &lesson.GetRoles()[2]);  // the last of two
  EXPECT_EQ(DistributeLessonService::FindRole(&lesson, "viola"), nullptr);
  EXPECT_EQ(DistributeLessonService::FindRole(nullptr, "Viola"), nullptr);
  // The pointer refers into the lesson's own role list, so the change shows there.
  violin->SetMemberName("dora");  // in place
  EXPECT_EQ(lesson.GetRoles()[2].GetMemberName(), "dora");
}

TEST_F(LessonLookupTest, ListsAddAndClear) {
  DistributeLessonService s(false, "");
  AddActive(s);
  s.AddLocalLesson(MakeLesson("L", "Lesson/l.xml", "Local", "READY"));
  // A null lesson is not added.
  s.AddLocalLesson(nullptr);
  EXPECT_EQ(s.GetLocalLessons().size(), 1u);
  LessonPtr kept = s.GetActiveLessons()[0];
  // Clears only the list passed; `kept` still holds its lesson, which stays readable.
  s.ClearLessonList(s.GetActiveLessons());
  EXPECT_TRUE(s.GetActiveLessons().empty());
  EXPECT_EQ(s.GetLocalLessons().size(), 1u);
  EXPECT_EQ(kept->GetStatus(), "anna");
  s.ClearLessonList(s.GetLocalLessons());
  EXPECT_TRUE(s.GetLocalLessons().empty());
}

TEST(LessonServiceSmallTest, FileExistsAndDownloadFolder) {
  testsupport::TempDir dir;
  lessontest::WriteFile(dir.path(), "f.pat", "x");
  EXPECT_TRUE(DistributeLessonService::FileExists(ToWxString((dir.path() / "f.pat").string())));
  // A directory is not reported as an existing file.
  EXPECT_FALSE(DistributeLessonService::FileExists(ToWxString(dir.str())));
  EXPECT_FALSE(DistributeLessonService::FileExists(ToWxString((dir.path() / "g.pat").string())));

  DistributeLessonService s(false, "");
  // The default before any SetDownloadFolder; the setter stores the text as given.
  EXPECT_EQ(s.GetDownloadFolder(), "Patch/lesson.pat");
  s.SetDownloadFolder("/opt/quendra/Patch");
  EXPECT_EQ(s.GetDownloadFolder(), "/opt/quendra/Patch");
}

}  // namespace

TEST(MaterialLimitsTest, TheUsersSettingsReplaceTheDefaultsOnlyWhenValid) {
  struct Case {
    const char *megabytes, *entries, *ratio;
    std::uint64_t maxBytes;
    size_t maxEntries;
    std::uint64_t maxRatio;
  };
  // One mebibyte is 2^20 bytes, so "200" gives 200 × 1048576 = 209715200 bytes.
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // A setting replaces its default only as a plain positive whole number that fits: zero,
  // negatives, stray characters before or after, empty text, overflow and exponent notation all
  // keep 1024 MiB, 10000 entries and ratio 1000.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1024 * kMiB, 10000, 1000},
      {"200", "50", "20", 200 * kMiB, 50, 20},
      {"0", "0", "0", 1024 * kMiB, 10000, 1000},
      {"-5", "12x", " 3", 1024 * kMiB, 10000, 1000},
      {"", "", "", 1024 * kMiB, 10000, 1000},
      {"99999999999999999999999", "99999999999999999999", "1e9", 1024 * kMiB, 10000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.megabytes ? c.megabytes : "unset");
    EnvTable env;
    env.Set("QUENDRA_MATERIAL_MAX_MB", c.megabytes);
    env.Set("QUENDRA_MATERIAL_MAX_ENTRIES", c.entries);
    env.Set("QUENDRA_MATERIAL_MAX_RATIO", c.ratio);
    // All three variables are set first, because the limits are read from the environment at this
    // call.
    const UnzipLimits limits = UnzipLimitsFromEnvironment();
    EXPECT_EQ(limits.maxBytes, c.maxBytes);
    EXPECT_EQ(limits.maxEntries, c.maxEntries);
    EXPECT_EQ(limits.maxRatio, c.maxRatio);
  }
}

}  // namespace quendra
