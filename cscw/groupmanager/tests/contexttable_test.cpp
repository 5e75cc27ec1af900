/*
 * Checks ContextTable's ordering by id, its refusal of taken ids, of names that are not plain and
 * of entries past kMaxEntries, its removal by name and owner or by id, and the helpers
 * ContextFileName and ResolveContextFile.
 */
#include "cscw/groupmanager/contexttable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace cscw {

namespace {

std::vector<int32_t> Ids(const std::vector<std::pair<int32_t, ContextEntry>>& entries) {
  std::vector<int32_t> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

TEST(ContextTable, OrderedByIdAndFirstInsertionWins) {
  ContextTable t;
  // Empty, the newest id is 0; after the adds it is the largest id, 300, not the last added.
  EXPECT_EQ(t.GetNewestId(), 0);
  EXPECT_TRUE(t.AddEntry("b.xml", "bruno", 300));
  EXPECT_TRUE(t.AddEntry("a.xml", "anna", -5));
  EXPECT_TRUE(t.AddEntry("c.xml", "carla", 100));
  EXPECT_FALSE(t.AddEntry("other.xml", "x", 100));
  EXPECT_EQ(t.Find(100)->fileName, "c.xml");
  EXPECT_EQ(Ids(t.Entries()), (std::vector<int32_t>{-5, 100, 300}));
  // EntriesBefore leaves the given id out.
  EXPECT_EQ(Ids(t.EntriesBefore(300)), (std::vector<int32_t>{-5, 100}));
  EXPECT_EQ(Ids(t.EntriesBefore(INT32_MAX)), (std::vector<int32_t>{-5, 100, 300}));
  EXPECT_EQ(t.GetNewestId(), 300);
  EXPECT_TRUE(t.HasEntry("a.xml", "anna"));
  EXPECT_FALSE(t.HasEntry("a.xml", "bruno"));
}

TEST(ContextTable, RemoveTakesTheFirstMatchOnly) {
  ContextTable t;
  t.AddEntry("l.xml", "anna", 30);
  t.AddEntry("l.xml", "anna", 10);
  t.AddEntry("l.xml", "bruno", 20);
  // Id 0 removes by name and owner, and only the first match in id order: anna's 10 goes, her 30
  // stays.
  EXPECT_TRUE(t.RemoveEntry("l.xml", "anna", 0));
  EXPECT_EQ(Ids(t.Entries()), (std::vector<int32_t>{20, 30}));
  EXPECT_FALSE(t.RemoveEntry("x", "y", 0));
  // The id alone picks out entry 30 though name and owner match nothing.
  EXPECT_TRUE(t.RemoveEntry("x", "y", 30));  // by id
  EXPECT_EQ(Ids(t.Entries()), (std::vector<int32_t>{20}));
  t.Clear();
  EXPECT_TRUE(t.Empty());
}

TEST(ContextTable, RefusesNamesThatAreNotPlainAndKeepsItsCapacity) {
  ContextTable t;
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(t.AddEntry(bad, "anna", 1));
  }
  EXPECT_FALSE(t.AddEntry(std::string("a\0b", 3), "anna", 1));
  EXPECT_TRUE(t.Empty());
  // Equal names and owners fill every slot while ids differ; once full, even an unused id is
  // refused.
  for (std::size_t i = 0; i < ContextTable::kMaxEntries; ++i)
    ASSERT_TRUE(t.AddEntry("f", "o", static_cast<int32_t>(i + 1)));
  EXPECT_FALSE(t.AddEntry("f", "o", -1));
}

TEST(ContextTable, FileNameOfAPath) {
  // A '/' wins over a backslash; only without any '/' does a backslash split, and a trailing
  // separator yields an empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lesson.xml", "lesson.xml"},
      {"/home/u/lesson.xml", "lesson.xml"},
      {"C:\\dir\\lesson.xml", "lesson.xml"},
      {"C:\\dir/sub\\name.txt", "sub\\name.txt"},  // after the last '/' first
      {"dir/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ContextFileName(path), name) << path;
}

TEST(ContextTable, ResolvesOnlyRegularFilesInsideTheFolder) {
  testsupport::TempDir dir;
  testsupport::TempDir outside;
  std::filesystem::create_directory(dir.path() / "sub");
  std::ofstream(dir.path() / "ok.xml") << "x";
  std::ofstream(outside.path() / "secret.txt") << "s";
  // The link lies in the folder but leads outside it, so it must not resolve.
  std::filesystem::create_symlink(outside.path() / "secret.txt", dir.path() / "link.txt");

  EXPECT_TRUE(ResolveContextFile(dir.str(), "ok.xml").has_value());
  for (const char* name : {"missing.xml", "sub", "link.txt", "..", "../ok.xml", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ResolveContextFile(dir.str(), name).has_value());
  }
  EXPECT_FALSE(ResolveContextFile("", "ok.xml").has_value());
}

}  // namespace

}  // namespace cscw
