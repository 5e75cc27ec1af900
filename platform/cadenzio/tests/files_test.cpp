// Score files: only plain names inside the score folder, failures that keep
// the score, and saves that read back to the same score.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/cadenzio/tests/decoder_fixture.h"

namespace {

// Reads the whole file through its stream buffer, so the bytes on disk can be compared with
// ScoreText() as one string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using ScoreFiles = DecoderTest;

// Each name is refused by its form before any file is opened, except "missing" (no such file) and
// "broken" (a file that fails to parse); "example" is expected to load from the folder.
TEST_F(ScoreFiles, LoadTakesOnlyPlainNamesInTheFolder) {
  // A score outside the folder that a bad name could reach.
  std::ofstream(dir_.path().parent_path() / "outside.smr") << "smr 1\npart Outside\nstaff\nmeasure\n";
  // A score with a staff but no part, so loading it fails on its content and gives kSMRErrFormat,
  // not a name or IO error.
  std::ofstream(dir_.path() / "broken.smr") << "smr 1\nstaff\n";
  // A file of that name really exists, so the refusal of ".hidden" comes from the leading dot, not
  // from a missing file.
  std::ofstream(dir_.path() / ".hidden.smr") << "smr 1\npart Hidden\n";
  struct Case {
    std::string name;
    int result;
  };
  // clang-format off
  const Case cases[] = {
      {"example", cadenzio::kSMROk},         {"example.smr", cadenzio::kSMROk},      {"", cadenzio::kSMRErrName},
      {".", cadenzio::kSMRErrName},          {"..", cadenzio::kSMRErrName},          {"../outside", cadenzio::kSMRErrName},
      {"../outside.smr", cadenzio::kSMRErrName}, {"sub/example", cadenzio::kSMRErrName}, {"..\\outside", cadenzio::kSMRErrName},
      {dir_.str() + "/example", cadenzio::kSMRErrName}, {".hidden", cadenzio::kSMRErrName}, {"exa\nmple", cadenzio::kSMRErrName},
      {std::string(201, 'x'), cadenzio::kSMRErrName}, {"missing", cadenzio::kSMRErrIO}, {"broken", cadenzio::kSMRErrFormat},
  };
  // clang-format on
  for (const Case& c : cases) {
    // "scale" is reloaded before every case so that `before` is always the same score, even after
    // a case such as "example" replaced it.
    ASSERT_EQ(dec_->LoadSMR("scale", 0), cadenzio::kSMROk);
    std::string before = dec_->ScoreText();
    EXPECT_EQ(dec_->LoadSMR(c.name.c_str(), 0), c.result) << c.name;
    // The reason of a failure; none after a load that worked.
    EXPECT_EQ(std::string(dec_->GetFileError()).empty(), c.result == cadenzio::kSMROk) << c.name;
    // Only failures are compared: a load that worked is meant to replace the score.
    if (c.result != cadenzio::kSMROk) {
      EXPECT_EQ(dec_->ScoreText(), before) << "a failed load changed the score: " << c.name;
    }
  }
  // A null name is reported as a name error, like the empty name.
  EXPECT_EQ(dec_->LoadSMR(nullptr, 0), cadenzio::kSMRErrName);
}

// Loads on another thread; a load that hangs (a pipe opened for reading
// waits for a writer) is released by opening the pipe for writing, and fails.
int LoadWithin(cadenzio::SMRInternalDecoder& dec, const std::string& name, const std::filesystem::path& pipe) {
  // The lambda holds dec and name by reference; this is sound because load.get() below waits for
  // the thread before the function returns.
  auto load = std::async(std::launch::async, [&] { return dec.LoadSMR(name.c_str(), 0); });
  if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << ": the load still waits";
    // O_NONBLOCK keeps this open from waiting itself: if no reader holds the pipe, open fails and
    // nothing needs closing.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  // Blocks until the load thread ends, whether it finished in time or was released.
  return load.get();
}

TEST_F(ScoreFiles, OnlyRegularFilesWithinTheSizeLimitAreRead) {
  const std::filesystem::path pipe = dir_.path() / "pipe.smr";
  // A FIFO and a directory, both named with .smr, so "pipe" and "folder" resolve to names that
  // exist but are not regular files.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.path() / "folder.smr");
  // A valid score of exactly the limit, and one byte more.
  std::string full = "smr 1\npart Big\nstaff\nmeasure\nvoice c4:16\n";
  while (full.size() + 8 <= (1u << 20)) full += "# 45678\n";
  // The 41-byte header plus 8-byte lines leaves 7 bytes, filled by six '#' and a newline, giving
  // exactly 1048576 bytes.
  full += std::string((1u << 20) - full.size() - 1, '#') + "\n";
  ASSERT_EQ(full.size(), 1u << 20);
  std::ofstream(dir_.path() / "limit.smr", std::ios::binary) << full;
  // One byte over the limit; the case table expects kSMRErrFormat for it rather than kSMRErrIO, so
  // the limit itself is still accepted.
  std::ofstream(dir_.path() / "over.smr", std::ios::binary) << full << "\n";
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"pipe", cadenzio::kSMRErrIO},
      {"folder", cadenzio::kSMRErrIO},
      {"over", cadenzio::kSMRErrFormat},
      {"limit", cadenzio::kSMROk},
  };
  // "limit" comes last so the score left loaded is the big one, which the part-name check after
  // the loop reads.
  for (const auto& c : cases) {
    ASSERT_EQ(dec_->LoadSMR("scale", 0), cadenzio::kSMROk);
    const std::string before = dec_->ScoreText();
    EXPECT_EQ(LoadWithin(*dec_, c.name, pipe), c.result) << c.name;
    if (c.result != cadenzio::kSMROk) {
      EXPECT_EQ(dec_->ScoreText(), before) << "a failed load changed the score: " << c.name;
    }
  }
  EXPECT_EQ(dec_->GetPartName(0), std::string("Big"));
}

TEST_F(ScoreFiles, SaveRefusesTheSameNamesAndWritesNothingThere) {
  Loaded();
  for (const char* name : {"", "..", "../escaped", "a/b", "a\\b", ".dot"}) {
    EXPECT_EQ(dec_->SaveAsSMR(name), cadenzio::kSMRErrName) << name;
  }
  // Neither the bare name nor the one with .smr appended may appear beside the folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "escaped.smr"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "escaped"));
}

TEST_F(ScoreFiles, SavedScoreReadsBackTheSame) {
  Loaded();
  int samples = 0;
  // The .smr files already present are counted, so a leftover file under another .smr name would
  // show up after the save.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) samples += e.path().extension() == ".smr";
  ASSERT_EQ(dec_->SaveAsSMR("copy"), cadenzio::kSMROk);
  // The file holds exactly the decoder's text, and a separate decoder loading it gets the same
  // text back.
  EXPECT_EQ(ReadAll(dir_.path() / "copy.smr"), dec_->ScoreText());
  cadenzio::SMRInternalDecoder other(640, 300, 0, "untitled");
  ASSERT_EQ(other.LoadSMR("copy", 0), cadenzio::kSMROk);
  EXPECT_EQ(other.ScoreText(), dec_->ScoreText());
  // Nothing but the saved file is left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.path().extension() == ".smr";
  EXPECT_EQ(files, samples + 1);
}

TEST_F(ScoreFiles, SaveGoesToTheFileOfTheLastNewLoadOrSaveAs) {
  // The constructor's name gives the first file name.
  EXPECT_EQ(dec_->SaveSMR(), cadenzio::kSMROk);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "untitled.smr"));
  EXPECT_EQ(dec_->NewSMR("fresh", 0), cadenzio::kSMROk);
  EXPECT_EQ(dec_->SaveSMR(), cadenzio::kSMROk);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "fresh.smr"));
  EXPECT_EQ(dec_->NewSMR("../bad", 0), cadenzio::kSMRErrName);
  EXPECT_EQ(dec_->SaveSMR(), cadenzio::kSMROk) << "a refused New keeps the file name";
  Loaded("scale");
  // The name is given with its .smr suffix; the file is then removed so the next SaveSMR must
  // recreate it under the same name, with no second suffix.
  ASSERT_EQ(dec_->SaveAsSMR("scale-copy.smr"), cadenzio::kSMROk);
  std::filesystem::remove(dir_.path() / "scale-copy.smr");
  EXPECT_EQ(dec_->SaveSMR(), cadenzio::kSMROk);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "scale-copy.smr"));
  cadenzio::SMRInternalDecoder nameless(640, 300, 0, "");
  // With an empty constructor name there is no file to save to.
  EXPECT_EQ(nameless.SaveSMR(), cadenzio::kSMRErrNoFile);
}

TEST_F(ScoreFiles, NewGivesOneEmptyMeasure) {
  Loaded();
  ASSERT_EQ(dec_->NewSMR("", 0), cadenzio::kSMROk);
  EXPECT_EQ(dec_->GetPartCount(), 1);
  EXPECT_EQ(dec_->GetMeasureCount(), 1);
  EXPECT_EQ(dec_->GetEventCount(), 0);
  EXPECT_EQ(dec_->GetPartName(), nullptr) << "the new part has no name";
  // After New with an empty name, Save still writes, to untitled.smr.
  EXPECT_EQ(dec_->SaveSMR(), cadenzio::kSMROk);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "untitled.smr"));
}

TEST_F(ScoreFiles, FolderIsGivenWithBackslashes) {
  std::string want = dir_.str();
  for (char& c : want) c = c == '/' ? '\\' : c;
  EXPECT_EQ(std::string(dec_->GetSMRDir()), want);
  // With CADENZIO_SCORES set to empty, the folder falls back to one whose path contains
  // platform\cadenzio\scores.
  testsupport::ScopedEnv unset("CADENZIO_SCORES", "");
  std::string shipped = dec_->GetSMRDir();
  EXPECT_NE(shipped.find("platform\\cadenzio\\scores"), std::string::npos) << shipped;
}

}  // namespace
