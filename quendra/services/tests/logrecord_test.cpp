// Log records, log files and the shared text helpers.
#include <gtest/gtest.h>

#include <fstream>

#include "quendra/services/logrecord.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace {

using Fields = std::vector<std::string>;

// Turns a record into its eleven fields as byte strings, reading each index from 0 to kFieldCount
// - 1 through GetField, so one comparison checks every field, blanks and 8-bit bytes included.
Fields FieldsOf(const LogRecord& r) {
  Fields f;
  for (int i = 0; i < LogRecord::kFieldCount; ++i) f.push_back(ToStdString(r.GetField(i)));
  return f;
}

// Each case pins how Parse cuts a line at '|': the first ten bars separate eleven fields, and text
// after a further bar is dropped, so "1|...|13" keeps "11" as its last field and loses "12" and
// "13". Fields are never trimmed, and a line with fewer bars fills the remaining fields with empty
// text.
TEST(LogRecordTest, ParseSplitsAtBars) {
  // Both an empty line and a line of ten bars alone parse to these eleven empty fields.
  const Fields empty11(11, "");
  struct Case {
    const char* name;
    std::string line;
    Fields fields;
  };
  const std::vector<Case> cases = {
      {"application line",
       "APP |05/03/2008-09:07:02| - | - |anna|QD_Group| - |QD_Tool| - | - |QD started",
       {"APP ", "05/03/2008-09:07:02", " - ", " - ", "anna", "QD_Group", " - ", "QD_Tool", " - ", " - ", "QD started"}},
      {"bar inside the message",
       "P2P |d|ip|u|n|g|r|t|c|a|left|right",
       {"P2P ", "d", "ip", "u", "n", "g", "r", "t", "c", "a", "left"}},
      {"text after an eleventh bar",
       "1|2|3|4|5|6|7|8|9|10|11|12|13",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"two fields", "CSCW|x", {"CSCW", "x", "", "", "", "", "", "", "", "", ""}},
      {"empty line", "", empty11},
      {"only bars", "||||||||||", empty11},
      {"trailing bar", "a|", {"a", "", "", "", "", "", "", "", "", "", ""}},
      {"blanks kept", " a | b ", {" a ", " b ", "", "", "", "", "", "", "", "", ""}},
      {"8-bit bytes", "APP |\xB7\xA6|caf\xE9", {"APP ", "\xB7\xA6", "caf\xE9", "", "", "", "", "", "", "", ""}},
  };
  // Parse takes a wxString, so each line passes through ToWxString first; the 8-bit case shows
  // that bytes above 0x7F come back unchanged through that round trip.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FieldsOf(LogRecord::Parse(ToWxString(c.line))), c.fields);
  }
}

// ToLine always writes eleven fields joined by ten bars, even when all are empty. A parsed line
// with exactly ten bars comes back byte for byte, and the eleven-argument constructor fills the
// fields in line order.
TEST(LogRecordTest, ToLineJoinsElevenFieldsWithTenBars) {
  EXPECT_EQ(LogRecord().ToLine(), "||||||||||");
  const std::string line = "APP |05/03/2008-09:07:02| - | - |anna|QD_Group|Viola|QD_Tool| - | - |QD started";
  EXPECT_EQ(ToStdString(LogRecord::Parse(ToWxString(line)).ToLine()), line);
  const LogRecord r("L", "D", "I", "U", "N", "G", "R", "T", "C", "A", "M");
  EXPECT_EQ(r.ToLine(), "L|D|I|U|N|G|R|T|C|A|M");
}

// SetField accepts each index from 0 to 10 and refuses -1, 11 and 100 with false; the refused
// calls leave the record equal to the copy taken before them.
TEST(LogRecordTest, SetFieldOnlyInsideTheElevenAndClearEmptiesAll) {
  LogRecord r;
  for (int i = 0; i < LogRecord::kFieldCount; ++i) EXPECT_TRUE(r.SetField(i, "x"));
  const LogRecord before = r;
  for (int bad : {-1, 11, 100}) EXPECT_FALSE(r.SetField(bad, "y"));
  EXPECT_EQ(r, before);
  // GetField by field name reads the same storage that the indexed SetField wrote.
  EXPECT_EQ(r.GetField(LogRecord::Message), "x");
  r.Clear();
  EXPECT_EQ(r.ToLine(), "||||||||||");
}

// ReadLogFile gives one record per line: it strips "\r\n" as well as "\n", keeps an empty line as
// an all-empty record, and takes a last line that has no line end. A missing path or a folder
// gives an empty vector rather than a failure.
TEST(LogRecordFileTest, ReadsEveryLineInOrderWithoutLineEnds) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "a.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << "APP |d|1\r\n\nCSCW|d|3";  // CRLF, an empty line, no final line end
  }
  const auto records = ReadLogFile(ToWxString(path.string()));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].GetField(0), "APP ");
  EXPECT_EQ(records[0].GetField(2), "1");
  // The empty middle line still counts as a record, so record indices stay aligned with the file's
  // lines.
  EXPECT_EQ(records[1].ToLine(), "||||||||||");
  EXPECT_EQ(records[2].GetField(0), "CSCW");
  EXPECT_EQ(records[2].GetField(2), "3");

  EXPECT_TRUE(ReadLogFile(ToWxString((dir.path() / "absent.log").string())).empty());
  EXPECT_TRUE(ReadLogFile(ToWxString(dir.str())).empty());  // a folder
}

// AppendLogRecords adds to the end of an existing file instead of truncating it, so two appends
// read back as three records in order.
TEST(LogRecordFileTest, AppendKeepsWhatTheFileHeld) {
  testsupport::TempDir dir;
  const wxString path = ToWxString((dir.path() / "saved.log").string());
  const std::vector<LogRecord> rows = {LogRecord::Parse("APP |a"), LogRecord::Parse("P2P |b")};
  ASSERT_TRUE(AppendLogRecords(path, rows));
  ASSERT_TRUE(AppendLogRecords(path, {LogRecord::Parse("CSCW|c")}));
  const auto back = ReadLogFile(path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], rows[0]);
  EXPECT_EQ(back[1], rows[1]);
  EXPECT_EQ(back[2].GetField(1), "c");
  // The "no" folder is never created, so opening the file fails and the call returns false.
  EXPECT_FALSE(AppendLogRecords(ToWxString((dir.path() / "no" / "x.log").string()), rows));
}

// Runs with the time zone set to UTC, so calendar times are known.
class LogRecordDateTimeTest : public ::testing::Test {
 protected:
  // SetUp runs tzset after the member initializer has set TZ, so the C library rereads the zone.
  // TearDown first destroys the ScopedEnv, which restores TZ, and only then calls tzset; in the
  // other order the zone would stay UTC for later tests.
  void SetUp() override { tzset(); }
  void TearDown() override {
    zone.reset();
    tzset();
  }
  // Held through a unique_ptr so that TearDown can end it at a chosen point, before its tzset
  // call, rather than when the fixture is destroyed.
  std::unique_ptr<testsupport::ScopedEnv> zone = std::make_unique<testsupport::ScopedEnv>("TZ", "UTC0");
};

// GetDateTimeString takes a clock callable. Each case builds a UTC time with timegm and expects
// day/month/year-hour:minute:second, each part padded to two digits and the year in four, e.g.
// 2008-03-05 09:07:02 gives "05/03/2008-09:07:02". Called without a clock it reads the current
// time, so only the shape of its text is checked.
TEST_F(LogRecordDateTimeTest, EveryFieldTwoDigitsAndTheYearInFull) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  const Case cases[] = {
      {2008, 3, 5, 9, 7, 2, "05/03/2008-09:07:02"},
      {2008, 10, 31, 23, 59, 59, "31/10/2008-23:59:59"},
      {2021, 1, 1, 0, 0, 0, "01/01/2021-00:00:00"},
      {1999, 12, 9, 10, 10, 10, "09/12/1999-10:10:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2008 is stored as 108 and March as 2.
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    const std::time_t t = timegm(&tm);
    EXPECT_EQ(GetDateTimeString([t] { return t; }), c.text);
  }
  EXPECT_TRUE(testsupport::HasShape(GetDateTimeString(), "##/##/####-##:##:##"));
}

// ToWxString maps each byte to the character of the same value (byte 0xB7 becomes character 0xB7),
// so 256 bytes give 256 characters and ToStdString returns the same bytes. A character beyond
// Latin-1 becomes '?' and the rest of the text is kept.
TEST(LogRecordTextTest, EveryByteSurvivesBothWays) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const wxString wide = ToWxString(all);
  EXPECT_EQ(wide.length(), 256u);
  EXPECT_EQ(static_cast<int>(wide[0xB7].GetValue()), 0xB7);
  EXPECT_EQ(ToStdString(wide), all);
  EXPECT_EQ(ToStdString(wxString()), "");
  // A character beyond Latin-1 does not empty the text.
  EXPECT_EQ(ToStdString(wxString::FromUTF8("\xC5\x81odz \xC3\xA9")), "?odz \xE9");
}

// Names on disk are UTF-8 both ways; a name that is not UTF-8 shows its
// bytes. Texts shown on one line lose every kind of line break.
TEST(LogRecordTextTest, NamesInUtf8AndTextsOnOneLine) {
  // ToUtf8 encodes each character as UTF-8, so byte 0xF3 read through ToWxString comes out as two
  // bytes. ShownName decodes a UTF-8 name and, for a name that is not UTF-8, falls back to the
  // byte-per-character mapping.
  const std::string utf8 = "canci\xC3\xB3n \xCE\xA9";
  EXPECT_EQ(ToUtf8(wxString::FromUTF8(utf8.c_str())), utf8);
  EXPECT_EQ(ToUtf8(ToWxString("canci\xF3n")), "canci\xC3\xB3n");
  EXPECT_EQ(ShownName(utf8), wxString::FromUTF8(utf8.c_str()));
  EXPECT_EQ(ShownName("canci\xF3n"), ToWxString("canci\xF3n"));
  // SingleLine turns each line break into one blank: "\r\n" counts as a single break, "\n\n" as
  // two, and vertical tab, form feed and 0x85 count as breaks too. A trailing break becomes a
  // trailing blank.
  const std::pair<const char*, const char*> lines[] = {
      {"a\nb", "a b"},
      {"a\r\nb", "a b"},
      {"a\rb\n", "a b "},
      {"a\vb\fc", "a b c"},
      {"a\x85"
       "b",
       "a b"},
      {"a\n\nb", "a  b"},
      {"plain", "plain"},
  };
  // Each pair goes through both overloads, std::string and wxString, and both must give the same
  // line.
  for (const auto& [text, line] : lines) {
    EXPECT_EQ(SingleLine(std::string(text)), line) << text;
    EXPECT_EQ(ToStdString(SingleLine(ToWxString(text))), line) << text;
  }
  // For the wxString overload, the Unicode line separator and paragraph separator are also breaks.
  EXPECT_EQ(SingleLine(wxString::FromUTF8("a\xE2\x80\xA8"
                                          "b\xE2\x80\xA9"
                                          "c")),
            "a b c");
}

}  // namespace

}  // namespace quendra
