// The log viewer's plain pieces: the layer table, the filter, the filter
// lists, the grid rows and back, the save and the background loader.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cscw/log/filelogger.h"
#include "quendra/services/logfilesaver.h"
#include "quendra/services/logfilterchoices.h"
#include "quendra/services/loggridrows.h"
#include "quendra/services/logrecordfilter.h"
#include "quendra/services/logviewlayers.h"
#include "quendra/services/logviewloader.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// A log with all three layer codes, blanks and case differences in values,
// " - " fields, an empty line and a line of a layer code that is not one.
const char* const kLog =
    "APP |01/02/2024-10:00:00| - | - |anna|QD_Group| - |QD_Tool| - | - |QD started\n"
    "CSCW|01/02/2024-10:00:01| - |u1|Anna|G1|Viola| - | - | - |joined\n"
    "P2P |01/02/2024-10:00:02|10.0.0.1:5000|u1| - | - | - | - | - | - |pulse\n"
    "APP |01/02/2024-10:00:03| - | - |bob |QD_Group|Cello|QD_Tool| - | - |QD Local Mode: x\n"
    "\n"
    "CSCW|01/02/2024-10:00:04| - |u2|bob|G1| - |Other| - | - |left\n"
    "P2P |01/02/2024-10:00:05|10.0.0.2:5000|U1| - | - | - | - | - | - |pulse\n"
    "app |01/02/2024-10:00:06| - | - |anna|QD_Group| - |QD_Tool| - | - |lower-case code\n"
    "APP |01/02/2024-10:00:07| - | - |ANNA|qd_group| - |QD_Tool| - | - |QD shout\n";

// Splits kLog at each '\n' and parses each piece with ParseBytes. Since kLog ends in '\n', the
// loop stops after the last line and yields nine records, the empty line included as an all-empty
// record.
std::vector<LogRecord> Records() {
  std::vector<LogRecord> records;
  std::string text = kLog;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    records.push_back(LogRecord::ParseBytes(std::string_view(text).substr(at, end - at)));
  return records;
}

// The seconds of the Date-Time field of each record, which name the lines.
Texts Seconds(const std::vector<LogRecord>& records) {
  // The last two bytes of Date-Time are the seconds, which differ for each line of kLog; the empty
  // line has no Date-Time and is named "empty" instead.
  Texts out;
  for (const auto& r : records) {
    const std::string_view dt = r.FieldBytes(LogRecord::DateTime);
    out.push_back(dt.empty() ? "empty" : std::string(dt.substr(dt.size() - 2)));
  }
  return out;
}

// The list's values as byte strings, in the list's own order.
Texts Values(const LogChoiceList& list) {
  Texts out;
  for (const auto& v : list.Values()) out.push_back(ToStdString(v));
  return out;
}

// Every filter is set to kLogAllValue, meaning nothing is filtered; the tests then overwrite
// single entries by kind index.
LogFilterValues AllValues() {
  LogFilterValues v;
  v.fill(kLogAllValue);
  return v;
}

// LogLayers holds the four layouts in this order. Each layout names its shown columns by field
// index and enables a subset of the non-layer filters. FindLogLayer matches names exactly, case
// included, so "cscw" and "Peer to Peer" find nothing.
TEST(LogViewLayersTest, ColumnsAndEnabledFiltersOfEachLayer) {
  struct Case {
    const char* name;
    Texts headers;
    Texts enabled;
  };
  const Case cases[] = {
      {"- All -",
       {"Layer", "Date-Time", "IP:Port", "UserID", "Username", "Group", "Role", "Tool", "CMD", "ACMD", "Message"},
       {"IP", "UserID", "Username", "Group", "Tool"}},
      {"Application",
       {"Layer", "Date-Time", "Username", "Group", "Role", "Tool", "CMD", "ACMD", "Message"},
       {"Username", "Group", "Tool"}},
      {"CSCW",
       {"Layer", "Date-Time", "UserID", "Username", "Group", "Role", "Message"},
       {"UserID", "Username", "Group"}},
      {"Peer To Peer", {"Layer", "Date-Time", "IP:Port", "UserID", "Message"}, {"IP", "UserID"}},
  };
  ASSERT_EQ(LogLayers().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const LogLayer* layer = FindLogLayer(c.name);
    ASSERT_NE(layer, nullptr);
    // Comparing addresses checks that FindLogLayer returns the table's own entry, and that entry i
    // matches case i.
    EXPECT_EQ(layer, &LogLayers()[i]);  // list order
    Texts headers, enabled;
    for (int field : layer->columns) headers.push_back(ToStdString(LogColumnHeader(field)));
    // The Layer filter is skipped because it picks the layout instead of being enabled by one.
    for (const auto& entry : LogFilters())
      if (entry.kind != LogFilterKind::Layer && layer->Enables(entry.kind)) enabled.push_back(entry.label);
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(enabled, c.enabled);
  }
  for (const char* other : {"", "cscw", "Peer to Peer", "- Select Layer -", "APP "})
    EXPECT_EQ(FindLogLayer(other), nullptr) << other;
}

TEST(LogRecordFilterTest, LayerAndFieldFiltersKeepExactMatchesOnly) {
  using K = LogFilterKind;
  struct Case {
    const char* name;
    std::vector<std::pair<K, const char*>> set;  // the rest "- All -"
    Texts kept;                                  // seconds of the kept lines
  };
  const Case cases[] = {
      {"everything, the empty line too", {}, {"00", "01", "02", "03", "empty", "04", "05", "06", "07"}},
      {"application by exact code", {{K::Layer, "Application"}}, {"00", "03", "07"}},
      {"cscw", {{K::Layer, "CSCW"}}, {"01", "04"}},
      {"peer to peer", {{K::Layer, "Peer To Peer"}}, {"02", "05"}},
      {"user name, case counts", {{K::Username, "anna"}}, {"00", "06"}},
      {"user name with its blank", {{K::Username, "bob "}}, {"03"}},
      {"user name without the blank", {{K::Username, "bob"}}, {"04"}},
      {"user id, case counts", {{K::UserID, "u1"}}, {"01", "02"}},
      {"two filters", {{K::UserID, "u1"}, {K::Group, "G1"}}, {"01"}},
      {"' - ' never filters",
       {{K::IP, " - "}, {K::Tool, " - "}},
       {"00", "01", "02", "03", "empty", "04", "05", "06", "07"}},
      {"tool", {{K::Tool, "Other"}}, {"04"}},
      {"cscw ignores its hidden IP and Tool",
       {{K::Layer, "CSCW"}, {K::IP, "10.0.0.1:5000"}, {K::Tool, "QD_Tool"}},
       {"01", "04"}},
      {"cscw applies UserID", {{K::Layer, "CSCW"}, {K::UserID, "u2"}}, {"04"}},
      {"application ignores IP and UserID",
       {{K::Layer, "Application"}, {K::UserID, "u1"}, {K::IP, "x"}},
       {"00", "03", "07"}},
      {"application applies Group", {{K::Layer, "Application"}, {K::Group, "qd_group"}}, {"07"}},
      {"peer to peer ignores Username, Group, Tool",
       {{K::Layer, "Peer To Peer"}, {K::Username, "anna"}, {K::Group, "G1"}, {K::Tool, "QD_Tool"}},
       {"02", "05"}},
      {"peer to peer applies IP", {{K::Layer, "Peer To Peer"}, {K::IP, "10.0.0.2:5000"}}, {"05"}},
      {"a layer outside the list keeps nothing", {{K::Layer, "- Select Layer -"}}, {}},
      {"no match", {{K::Username, "nobody"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogFilterValues values = AllValues();
    // Each kind's value goes to the index given by its enum value; the other entries stay "- All
    // -".
    for (const auto& [kind, value] : c.set) values[static_cast<int>(kind)] = value;
    EXPECT_EQ(Seconds(LogRecordFilter(values).Apply(Records())), c.kept);
  }
}

TEST(LogRecordFilterTest, TheChosenValueReplacesItsComboText) {
  LogFilterValues combos = AllValues();
  combos[static_cast<int>(LogFilterKind::Username)] = "anna";
  const auto filter = LogRecordFilter::Chosen(combos, LogFilterKind::Layer, "CSCW");
  EXPECT_EQ(filter.LayerName(), "CSCW");
  EXPECT_EQ(Seconds(filter.Apply(Records())), Texts{});  // CSCW has only "Anna"
  // Back to "- All -": the user name applies to every layer again.
  EXPECT_EQ(Seconds(LogRecordFilter::Chosen(combos, LogFilterKind::Layer, kLogAllValue).Apply(Records())),
            (Texts{"00", "06"}));
}

// Build collects, for each filter, the distinct values of the records in the layer, in the order
// met after "- All -". " - " is skipped, and a value differing only in case from an earlier one is
// folded into it, so "Anna" and "ANNA" join "anna". The "" entries come from the empty line, which
// only "- All -" includes. A filter disabled by the layer, or an unknown layer, lists only "- All
// -".
TEST(LogFilterChoicesTest, ListsAfterALoadHoldEachValueOnceInTheOrderMet) {
  struct Case {
    const char* layer;
    LogFilterKind kind;
    Texts values;
  };
  using K = LogFilterKind;
  const Case cases[] = {
      {"- All -", K::Layer, {"- All -", "Application", "CSCW", "Peer To Peer"}},
      {"- All -", K::IP, {"- All -", "10.0.0.1:5000", "", "10.0.0.2:5000"}},
      {"- All -", K::UserID, {"- All -", "u1", "", "u2"}},  // U1 folds into u1
      {"- All -", K::Username, {"- All -", "anna", "bob ", "", "bob"}},
      {"- All -", K::Group, {"- All -", "QD_Group", "G1", ""}},
      {"- All -", K::Tool, {"- All -", "QD_Tool", "", "Other"}},
      {"Peer To Peer", K::IP, {"- All -", "10.0.0.1:5000", "10.0.0.2:5000"}},
      {"Peer To Peer", K::Username, {"- All -"}},  // disabled there
      {"CSCW", K::Username, {"- All -", "Anna", "bob"}},
      {"CSCW", K::Tool, {"- All -"}},
      {"Application", K::Username, {"- All -", "anna", "bob "}},  // "app " is no application line
      {"nothing", K::Group, {"- All -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + " " + LogFilter(c.kind).label);
    EXPECT_EQ(Values(LogFilterChoices::Build(Records(), c.layer).List(c.kind)), c.values);
  }
}

// Add reports whether the value was appended. " - " is never appended, "" only once, and a case
// variant of a held value not at all; the case folding pairs Latin-1 letters such as 0xC9 with
// 0xE9.
TEST(LogFilterChoicesTest, AddChoiceSkipsTheMarkerAndCaseVariants) {
  LogChoiceList list;
  struct Step {
    const char* value;
    bool added;
  };
  const Step steps[] = {{" - ", false},     {"Caf\xC9", true},
                        {"caf\xE9", false}, {"CAF\xC9", false},
                        {"", true},         {"", false},
                        {" - ", false},     {"x \xD7", true},
                        {"X \xD7", false},  {"x \xF7", true /* the two signs are no case pair */}};
  for (const auto& s : steps) EXPECT_EQ(list.Add(std::string_view(s.value)), s.added) << s.value;
  EXPECT_EQ(Values(list), (Texts{"Caf\xC9", "", "x \xD7", "x \xF7"}));
}

// LogRowCells gives one cell per column of the layout. LogRecordFromCells has only the cells, so
// it tells the layout by their number (11, 9, 7 or 5) and writes " - " into the fields that layout
// hides.
TEST(LogGridRowsTest, SavedRowsReadBackTheSameForEachLayout) {
  // Each layout shows its columns; read back from the cells, a record has
  // " - " in the fields the layout hides and shows the same row again.
  struct Case {
    const char* layer;
    std::string line;  // what the shown row becomes in a saved file
  };
  const LogRecord full = LogRecord::ParseBytes("P2P |d|ip:1|uid|name|grp|role|tool|cmd|acmd|msg");
  const Case cases[] = {
      {"- All -", "P2P |d|ip:1|uid|name|grp|role|tool|cmd|acmd|msg"},
      {"Application", "P2P |d| - | - |name|grp|role|tool|cmd|acmd|msg"},
      {"CSCW", "P2P |d| - |uid|name|grp|role| - | - | - |msg"},
      {"Peer To Peer", "P2P |d|ip:1|uid| - | - | - | - | - | - |msg"},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    const LogLayer& layer = *FindLogLayer(c.layer);
    const auto cells = LogRowCells(full, layer);
    ASSERT_EQ(cells.size(), layer.columns.size());
    const LogRecord back = LogRecordFromCells(cells);
    EXPECT_EQ(back.LineBytes(), c.line);
    const std::string path = (dir.path() / "saved.log").string();
    // An empty logger name is passed, and an all-empty record follows the real row, so the reread
    // checks that both a shown row and an empty line survive the save.
    ASSERT_EQ(SaveLogRecords(path, {back, LogRecord()}, ""), LogSaveResult::Saved);
    const auto reread = ReadLogFile(ToWxString(path));
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(LogRowCells(reread[0], layer), cells);
    EXPECT_EQ(reread[1], LogRecord());
  }
  // A row of another width keeps Layer and Date-Time only.
  EXPECT_EQ(LogRecordFromCells({"CSCW", "d", "x"}).LineBytes(), "CSCW|d|||||||||");
  EXPECT_EQ(LogRecordFromCells({}).LineBytes(), "||||||||||");
}

// A save replaces the whole content of another file. It is refused with LoggerFile when the path
// names the logger's file: by its own spelling, through "..", through a symbolic link, or before
// the logger has written it. A missing folder or an empty name gives Failed, and after every case
// no entry whose name starts with '.' remains in the folder.
TEST(LogFileSaverTest, ReplacesOtherFilesAndRefusesTheLoggersFile) {
  testsupport::TempDir dir;
  const fs::path logger = dir.path() / "13122026_101010.log";
  const fs::path other = dir.path() / "other.log";
  const fs::path sub = dir.path() / "sub";
  fs::create_directory(sub);
  // The link is made before its target exists, which a symbolic link allows, so it points at the
  // logger's path in every case.
  fs::create_symlink(logger, dir.path() / "link.log");
  const auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
  const auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<LogRecord> rows = {LogRecord::ParseBytes("APP |x"), LogRecord::ParseBytes("CSCW|y")};
  // Each record is written as its full eleven-field line plus '\n', so "APP |x" gains nine more
  // bars.
  const std::string saved = "APP |x|||||||||\nCSCW|y|||||||||\n";

  struct Case {
    const char* name;
    std::string path;
    bool loggerFileExists;
    LogSaveResult result;
  };
  const Case cases[] = {
      {"the logger's file", logger.string(), true, LogSaveResult::LoggerFile},
      {"the logger's file not written yet", logger.string(), false, LogSaveResult::LoggerFile},
      {"another spelling", (sub / ".." / logger.filename()).string(), true, LogSaveResult::LoggerFile},
      {"a link to it", (dir.path() / "link.log").string(), true, LogSaveResult::LoggerFile},
      {"an existing other file", other.string(), true, LogSaveResult::Saved},
      {"a missing folder", (dir.path() / "none" / "a.log").string(), true, LogSaveResult::Failed},
      {"no name", "", true, LogSaveResult::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh: the logger's file exists only when the case says so, and other.log
    // holds three old lines, so a refused or failed save visibly leaves them untouched.
    fs::remove(logger);
    if (c.loggerFileExists) write(logger, "logger line\n");
    write(other, "old line 1\nold line 2\nold line 3\n");
    EXPECT_EQ(SaveLogRecords(c.path, rows, logger.string()), c.result);
    if (c.loggerFileExists) {
      EXPECT_EQ(read(logger), "logger line\n");
    }
    EXPECT_EQ(read(other), c.result == LogSaveResult::Saved ? saved : "old line 1\nold line 2\nold line 3\n");
    // No temporary file stays behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// Collects the loader's deliveries, made on its worker thread.
class Deliveries {
 public:
  // Stores each view under the lock and wakes every waiter, since the loader delivers on its
  // worker thread.
  void Add(LogView view) {
    std::lock_guard lock(mutex_);
    views_.push_back(std::move(view));
    changed_.notify_all();
  }
  // Waits for a view of generation `generation` or later; nullopt after the
  // generous limit.
  std::optional<LogView> WaitFor(std::uint64_t generation) {
    // On each wake it rescans all views and keeps the last one whose generation is at least the
    // one asked for, so a later delivery wins. It gives up after 60 seconds and then returns
    // nullopt.
    std::unique_lock lock(mutex_);
    std::optional<LogView> found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (auto& v : views_)
        if (v.generation >= generation) found = v;
      return found.has_value();
    });
    return found;
  }
  // Returns a copy, so the caller can iterate without holding the lock.
  std::vector<LogView> All() {
    std::lock_guard lock(mutex_);
    return views_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogView> views_;
};

// The loader runs the given reader on a worker thread, and Request returns the generation that
// WaitFor matches. A request without filter values loads everything under "- All -", builds the
// choice lists and gives widest texts for all eleven columns. A filtered request reads the file
// again, carries no lists unless asked, and gives widest texts only for the layer's columns (7 for
// CSCW).
TEST(LogViewLoaderTest, LoadsAndFiltersOffTheCallersThreadAndRereadsEachTime) {
  testsupport::TempDir dir;
  const wxString path = ToWxString((dir.path() / "a.log").string());
  std::ofstream(ToStdString(path)) << kLog;
  Deliveries deliveries;
  std::thread::id readerThread;
  LogViewLoader loader(
      [&](const wxString& name, const std::function<void(LogRecord &&)>& each) {
        // Notes the reader's thread, so the test can check that it is not the caller's.
        readerThread = std::this_thread::get_id();
        ReadLogFile(name, each);
      },
      [&](LogView view) { deliveries.Add(std::move(view)); });

  auto full = deliveries.WaitFor(loader.Request({path, std::nullopt}));
  ASSERT_TRUE(full);
  EXPECT_NE(readerThread, std::this_thread::get_id());
  EXPECT_EQ(full->layerName, kLogAllValue);
  // Nine rows: every line of kLog, the empty one included.
  EXPECT_EQ(full->rows.size(), 9u);
  ASSERT_TRUE(full->choices);
  EXPECT_EQ(Values(full->choices->List(LogFilterKind::UserID)), (Texts{"- All -", "u1", "", "u2"}));
  ASSERT_EQ(full->widestTexts.size(), 11u);
  // The first widest Message text is the longest message in kLog: "QD Local Mode: x" has 16
  // characters, against 15 for "lower-case code".
  EXPECT_EQ(ToStdString(full->widestTexts[LogRecord::Message][0]), "QD Local Mode: x");

  // Lines added to the file show on the next filter request.
  std::ofstream(ToStdString(path), std::ios::app) << "CSCW|01/02/2024-10:00:08| - |u2|x|G2| - | - | - | - |new\n";
  LogFilterValues values = AllValues();
  // Index 0 carries the layer choice, as the delivered layerName shows.
  values[0] = "CSCW";
  auto filtered = deliveries.WaitFor(loader.Request({path, values}));
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->layerName, "CSCW");
  EXPECT_FALSE(filtered->choices);
  EXPECT_EQ(Seconds(filtered->rows), (Texts{"01", "04", "08"}));
  ASSERT_EQ(filtered->widestTexts.size(), 7u);
  // Asked along, the lists come from every record, not only the kept ones.
  auto withLists = deliveries.WaitFor(loader.Request({path, values, true}));
  ASSERT_TRUE(withLists && withLists->choices);
  EXPECT_EQ(withLists->rows.size(), 3u);
  EXPECT_EQ(Values(withLists->choices->List(LogFilterKind::Group)), (Texts{"- All -", "QD_Group", "G1", "", "G2"}));

  // An empty name or a missing file shows nothing.
  for (const wxString& name : {wxString(), path + "x"}) {
    // An empty name and the name of a file that does not exist both give a view without rows,
    // which still keeps the requested layer name.
    auto none = deliveries.WaitFor(loader.Request({name, values}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->rows.empty());
    EXPECT_EQ(none->layerName, "CSCW");
  }
}

TEST(LogViewLoaderTest, ANewerRequestReplacesAWaitingOne) {
  // The reader waits at a gate, so requests pile up behind the first.
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  int reads = 0;
  Deliveries deliveries;
  LogViewLoader loader(
      [&](const wxString& name, const std::function<void(LogRecord &&)>& each) {
        // The reader counts its call and notifies while holding gateMutex, then waits there until
        // the gate opens. This lets the test see that "first" is being read before it sends more
        // requests.
        std::unique_lock lock(gateMutex);
        ++reads;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
        // The reader parses the requested name itself as a record, so the first field of the
        // delivered row tells which request was served.
        each(LogRecord::Parse(name));
      },
      [&](LogView view) { deliveries.Add(std::move(view)); });
  loader.Request({"first", std::nullopt});
  {
    std::unique_lock lock(gateMutex);
    // Waiting for the first read makes "second" and "third" arrive while the worker is busy, so
    // they queue instead of being picked up at once.
    ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(60), [&] { return reads == 1; }));
  }
  loader.Request({"second", std::nullopt});
  const auto last = loader.Request({"third", std::nullopt});
  EXPECT_EQ(loader.Latest(), last);
  {
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  const auto view = deliveries.WaitFor(last);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->rows[0].GetField(0), "third");
  std::lock_guard lock(gateMutex);
  // Two reads, "first" and "third": the queued "second" was replaced before the worker reached it.
  EXPECT_EQ(reads, 2);  // "second" was never read
  for (const auto& v : deliveries.All()) EXPECT_NE(v.rows[0].GetField(0), "second");
}

// The logger writes into the temporary folder with level 1 enabled. Each loop adds one application
// line, waits until the file holds it, then asks again. Because each request reads the file
// afresh, every view shows all lines written so far.
TEST(LogViewLoaderTest, LinesOfTheRunningLoggerShowOnTheNextRequest) {
  testsupport::TempDir dir;
  cscw::fileLogger logger;
  ASSERT_TRUE(logger.SetDirectory(dir.str()));
  logger.SetLevel(1);
  const wxString file = ToWxString(logger.GetFileName());
  Deliveries deliveries;
  LogViewLoader loader(LogViewLoader::FileReader(), [&](LogView v) { deliveries.Add(std::move(v)); });
  LogFilterValues values = AllValues();
  values[0] = "Application";
  std::size_t shown = 0;
  for (int line = 1; line <= 3; ++line) {
    logger.WriteLevel1("APP |" + GetDateTimeString() + "| - | - |anna|QD_Group| - |QD_Tool| - | - |QD line " +
                       std::to_string(line));
    // The logger writes on its own thread: wait until the file holds the line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms, for up to 60 seconds, by counting the file's records.
    while (ReadLogFile(file).size() < static_cast<std::size_t>(line) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A full load and a filter change both read it afresh.
    auto view = deliveries.WaitFor(loader.Request({file, line % 2 ? std::nullopt : std::optional(values)}));
    ASSERT_TRUE(view);
    shown = view->rows.size();
    EXPECT_EQ(shown, static_cast<std::size_t>(line));
  }
}

}  // namespace

}  // namespace quendra
