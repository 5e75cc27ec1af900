/*
 * Checks the codec against exact texts: parsing of code and payload, the written text of every
 * code, the round trip from writer to reader, each code's field cut with missing and extra pieces,
 * the number readers and the string helpers. Most tests are tables of cases run in a loop, with
 * SCOPED_TRACE naming the failing input. Cases write '~' and '^', and W maps them to the real
 * separators before use. The last tests feed every short payload over a small alphabet, and very
 * long separator runs, to each reader and assert only properties that hold for any input.
 */
#include "cscw/codec/cscwmessage.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace cscw {

namespace {

// Test texts write '~' for FieldSeparator and '^' for RecordSeparator.
std::string W(std::string text) {
  // Replaces in place, so a case cannot hold a literal '~' or '^'; bytes that already are
  // separators pass through unchanged.
  for (auto& c : text) {
    if (c == '~')
      c = FieldSeparator;
    else if (c == '^')
      c = RecordSeparator;
  }
  return text;
}

// ---- Reading the code and payload

struct ParseCase {
  // One expected parse: input text, code text, recognised code, payload and whether a blank
  // followed the code.
  std::string text;
  std::string code;
  CSCWCode kind;
  std::string payload;
  bool hasPayload;
};

TEST(CSCWMessageParse, CodeAndPayload) {
  // Covers a leading or lone blank (empty code), case and length mismatches, codes outside the
  // table, an embedded NUL and high bytes; each must also rebuild its own text.
  const std::vector<ParseCase> cases = {
      {"LEA", "LEA", CSCWCode::LEA, "", false},
      {"LEA ", "LEA", CSCWCode::LEA, "", true},
      {"AUL", "AUL", CSCWCode::AUL, "", false},
      {"NJO 2", "NJO", CSCWCode::NJO, "2", true},
      {"JOI Anna Maria", "JOI", CSCWCode::JOI, "Anna Maria", true},
      {"JOI  two  blanks ", "JOI", CSCWCode::JOI, " two  blanks ", true},
      {"EXT", "EXT", CSCWCode::EXT, "", false},
      {W("SCL "), "SCL", CSCWCode::SCL, "", true},
      {W("SYN whatever~^"), "SYN", CSCWCode::SYN, W("whatever~^"), true},
      // A text that starts with a blank has an empty code.
      {" LEA", "", CSCWCode::Unknown, "LEA", true},
      {"", "", CSCWCode::Unknown, "", false},
      {" ", "", CSCWCode::Unknown, "", true},
      {"lea", "lea", CSCWCode::Unknown, "", false},
      {"LEAX", "LEAX", CSCWCode::Unknown, "", false},
      {"LE", "LE", CSCWCode::Unknown, "", false},
      {"XYZ 1", "XYZ", CSCWCode::Unknown, "1", true},
      // Codes that only the other build sends are not read here.
      {"CSS admin", "CSS", CSCWCode::Unknown, "admin", true},
      {"CSE", "CSE", CSCWCode::Unknown, "", false},
      {"COM history", "COM", CSCWCode::Unknown, "history", true},
      {"RCE a.xml", "RCE", CSCWCode::Unknown, "a.xml", true},
      {std::string("JOI a\0b", 7), "JOI", CSCWCode::JOI, std::string("a\0b", 3), true},
      {W("EXT \xFF\xB1~"), "EXT", CSCWCode::EXT, W("\xFF\xB1~"), true},
  };
  for (const auto& c : cases) {
    // Adds the input to the message of any failing check below.
    SCOPED_TRACE("text: '" + c.text + "'");
    const auto m = CSCWMessage::Parse(c.text);
    EXPECT_EQ(m.codeText(), c.code);
    EXPECT_EQ(m.code(), c.kind);
    EXPECT_EQ(m.known(), c.kind != CSCWCode::Unknown);
    EXPECT_EQ(m.payload(), c.payload);
    EXPECT_EQ(m.hasPayload(), c.hasPayload);
    EXPECT_EQ(m.text(), c.text);  // reading keeps every byte
  }
}

TEST(CSCWMessageParse, EveryCodeNameMapsBothWays) {
  const std::vector<std::pair<CSCWCode, std::string>> codes = {
      {CSCWCode::EXC, "EXC"}, {CSCWCode::EXT, "EXT"}, {CSCWCode::VAL, "VAL"}, {CSCWCode::ACK, "ACK"},
      {CSCWCode::NAC, "NAC"}, {CSCWCode::WKG, "WKG"}, {CSCWCode::RWG, "RWG"}, {CSCWCode::REF, "REF"},
      {CSCWCode::ADC, "ADC"}, {CSCWCode::USR, "USR"}, {CSCWCode::ADD, "ADD"}, {CSCWCode::JOI, "JOI"},
      {CSCWCode::NJO, "NJO"}, {CSCWCode::LEA, "LEA"}, {CSCWCode::ACL, "ACL"}, {CSCWCode::SYN, "SYN"},
      {CSCWCode::AFC, "AFC"}, {CSCWCode::SCL, "SCL"}, {CSCWCode::CID, "CID"}, {CSCWCode::AUL, "AUL"},
      {CSCWCode::ACS, "ACS"}, {CSCWCode::RFC, "RFC"},
  };
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(CSCWCodeName(code), name);
    EXPECT_EQ(CSCWCodeFromText(name), code);
  }
  // EXPECT_STREQ compares the contents of the returned const char*, not the pointer.
  EXPECT_STREQ(CSCWCodeName(CSCWCode::Unknown), "");
  EXPECT_EQ(CSCWCodeFromText(""), CSCWCode::Unknown);
}

// ---- Writing: the exact text of every code

struct WriteCase {
  // A built message, its exact expected text and the code it must report.
  CSCWMessage message;
  std::string text;
  CSCWCode code;
};

TEST(CSCWMessageWrite, ExactTextOfEveryCode) {
  using M = CSCWMessage;
  // Negative numbers and INT_MIN check that the sign is written; Usr({}) and Scl({}) check the
  // trailing blank of an empty list.
  const std::vector<WriteCase> cases = {
      {M::Exc("play", 1500), W("EXC play~1500"), CSCWCode::EXC},
      {M::Exc("stop", -20), W("EXC stop~-20"), CSCWCode::EXC},
      {M::Ext("hello"), "EXT hello", CSCWCode::EXT},
      {M::Ext(W("a~b")), W("EXT a~b"), CSCWCode::EXT},
      {M::Ext("a", "b"), W("EXT a~b"), CSCWCode::EXT},
      {M::Ext("a", ""), W("EXT a~"), CSCWCode::EXT},
      {M::Val("please"), "VAL please", CSCWCode::VAL},
      {M::Ack(5), "ACK 5", CSCWCode::ACK},
      {M::Nac(-7), "NAC -7", CSCWCode::NAC},
      {M::Vote(true, 3), "ACK 3", CSCWCode::ACK},
      {M::Vote(false, 3), "NAC 3", CSCWCode::NAC},
      {M::Wkg("G1", 0), W("WKG G1~0"), CSCWCode::WKG},
      {M::Wkg("G1", INT_MIN), W("WKG G1~-2147483648"), CSCWCode::WKG},
      {M::Rwg("G1"), "RWG G1", CSCWCode::RWG},
      {M::Ref(), "REF", CSCWCode::REF},
      {M::Adc("G1", "peer7"), "ADC G1 peer7", CSCWCode::ADC},
      {M::Joi("Anna"), "JOI Anna", CSCWCode::JOI},
      {M::Njo(1), "NJO 1", CSCWCode::NJO},
      {M::Njo(2), "NJO 2", CSCWCode::NJO},
      {M::Njo(4), "NJO 4", CSCWCode::NJO},
      {M::Add("n1", "Anna"), W("ADD n1~Anna"), CSCWCode::ADD},
      {M::Aul(), "AUL", CSCWCode::AUL},
      {M::Usr({{"n1", "Anna"}, {"n2", "Bruno"}}), W("USR n1~Anna^n2~Bruno"), CSCWCode::USR},
      {M::Usr({{"n1", "Anna"}}), W("USR n1~Anna"), CSCWCode::USR},
      {M::Usr({}), "USR ", CSCWCode::USR},
      {M::Lea(), "LEA", CSCWCode::LEA},
      {M::Afc(123456), "AFC 123456", CSCWCode::AFC},
      {M::Scl({}), "SCL ", CSCWCode::SCL},
      {M::Scl({{"100", "anna"}, {"200", "bruno"}}), W("SCL 100~anna^200~bruno"), CSCWCode::SCL},
      {M::Cid(-5), "CID -5", CSCWCode::CID},
      {M::Acl(0), "ACL 0", CSCWCode::ACL},
      {M::Acl(99), "ACL 99", CSCWCode::ACL},
      {M::Acs(100, "anna", "a.xml"), W("ACS 100~anna~a.xml"), CSCWCode::ACS},
      {M::Rfc("a.xml", "anna"), W("RFC a.xml~anna"), CSCWCode::RFC},
      // The generic constructors, for codes the table above does not build.
      {M("SYN"), "SYN", CSCWCode::SYN},
      {M("CSE"), "CSE", CSCWCode::Unknown},
      {M("CSS", "admin"), "CSS admin", CSCWCode::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("expected: '" + c.text + "'");
    EXPECT_EQ(c.message.text(), c.text);
    EXPECT_EQ(c.message.code(), c.code);
    // Equality compares code, payload and the blank flag, so this also checks that Parse sets
    // hasPayload exactly when the writer did.
    EXPECT_EQ(CSCWMessage::Parse(c.text), c.message);  // the reader gets back what was written
  }
}

TEST(CSCWMessageWrite, WrittenFieldsReadBack) {
  using M = CSCWMessage;
  // Each writer's text goes through Parse and the matching reader, with INT_MAX, INT_MIN and
  // fields that contain blanks.
  auto exc = M::Parse(M::Exc("play", -1500).text()).exc();
  EXPECT_EQ(exc.command, "play");
  EXPECT_EQ(exc.time, -1500);

  auto ext = M::Parse(M::Ext("text", "second").text()).ext();
  EXPECT_EQ(ext.text, "text");
  EXPECT_EQ(ext.second, "second");

  auto wkg = M::Parse(M::Wkg("Group one", INT_MAX).text()).wkg();
  EXPECT_EQ(wkg.group, "Group one");
  EXPECT_EQ(wkg.id, INT_MAX);

  auto adc = M::Parse(M::Adc("G1", "peer7").text()).adc();
  EXPECT_EQ(adc.group, "G1");
  EXPECT_EQ(adc.nickname, "peer7");

  auto add = M::Parse(M::Add("n1", "Anna Maria").text()).add();
  EXPECT_EQ(add.nickname, "n1");
  EXPECT_EQ(add.userName, "Anna Maria");

  auto acs = M::Parse(M::Acs(INT_MIN, "anna", "my file.xml").text()).acs();
  EXPECT_EQ(acs.id, INT_MIN);
  EXPECT_EQ(acs.idText, "-2147483648");
  EXPECT_EQ(acs.owner, "anna");
  EXPECT_EQ(acs.fileName, "my file.xml");

  auto rfc = M::Parse(M::Rfc("a.xml", "anna").text()).rfc();
  EXPECT_EQ(rfc.fileName, "a.xml");
  EXPECT_EQ(rfc.owner, "anna");

  // The empty user name of n2 must survive, because JoinRecords still writes the field separator.
  const std::vector<CSCWRecord> members = {{"n1", "Anna"}, {"n2", ""}, {"n3", "Carla"}};
  EXPECT_EQ(M::Parse(M::Usr(members).text()).records(), members);
  EXPECT_TRUE(M::Parse(M::Scl({}).text()).records().empty());

  // ACL goes through ReadTruncated, which gives the same value for whole numbers as ReadInteger
  // does.
  for (int32_t id : {0, 1, -1, 1234567, INT_MAX, INT_MIN}) {
    EXPECT_EQ(M::Parse(M::Ack(id).text()).id(), id);
    EXPECT_EQ(M::Parse(M::Nac(id).text()).id(), id);
    EXPECT_EQ(M::Parse(M::Afc(id).text()).id(), id);
    EXPECT_EQ(M::Parse(M::Cid(id).text()).id(), id);
    EXPECT_EQ(M::Parse(M::Acl(id).text()).id(), id);
  }
  EXPECT_EQ(M::Parse(M::Njo(4).text()).id(), 4);
}

// ---- The reader's cut of each code, with missing and extra fields

TEST(CSCWMessageCut, Exc) {
  struct Case {
    std::string payload, command;
    int32_t time;
  };
  // Times cover fractions truncated toward zero, missing and extra separators, trailing junk and
  // an out-of-range value; "a~3~b" gives 3 because the number reader stops at the second
  // separator.
  const std::vector<Case> cases = {
      {"play~1500.9", "play", 1500},
      {"play~-2.7", "play", -2},
      {"play", "play", 0},  // no F: the whole payload is also the number text
      {"250", "250", 250},
      {"250.75", "250.75", 250},
      {"", "", 0},
      {"play~", "play", 0},
      {"~7", "", 7},
      {"play~12abc", "play", 12},
      {"play~abc", "play", 0},
      {"a~b~3", "a", 0},  // the rest "b~3" is no number
      {"a~3~b", "a", 3},
      {"play~99999999999", "play", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    // The blank before the payload sets hasPayload; the bare "EXC" check below covers a message
    // with no payload.
    const auto f = CSCWMessage::Parse("EXC " + W(c.payload)).exc();
    EXPECT_EQ(f.command, W(c.command));
    EXPECT_EQ(f.time, c.time);
  }
  const auto bare = CSCWMessage::Parse("EXC").exc();
  EXPECT_EQ(bare.command, "");
  EXPECT_EQ(bare.time, 0);
}

TEST(CSCWMessageCut, Ext) {
  struct Case {
    std::string payload, text, second;
  };
  // "a b^c" stays whole because ext() splits only at the field separator.
  const std::vector<Case> cases = {
      {"hello", "hello", ""}, {"a~b~c", "a", "b"},  // further pieces are dropped
      {"a~b", "a", "b"},      {"a~", "a", ""},     {"~b", "", "b"}, {"~", "", ""}, {"", "", ""}, {"a b^c", "a b^c", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    const auto f = CSCWMessage::Parse("EXT " + W(c.payload)).ext();
    EXPECT_EQ(f.text, W(c.text));
    EXPECT_EQ(f.second, W(c.second));
  }
  const auto bare = CSCWMessage::Parse("EXT").ext();
  EXPECT_EQ(bare.text, "");
  EXPECT_EQ(bare.second, "");
}

TEST(CSCWMessageCut, Wkg) {
  struct Case {
    std::string payload, group;
    int32_t id;
  };
  // "G1~7~9" gives 7: only the second piece is parsed, and the rest is dropped.
  const std::vector<Case> cases = {
      {"G1~0", "G1", 0},   {"G1~", "G1", 0},  {"G1", "G1", 0},     {"G1~42", "G1", 42},
      {"G1~-5", "G1", -5}, {"G1~x", "G1", 0}, {"G1~7~9", "G1", 7}, {"Two words~3", "Two words", 3},
      {"~3", "", 3},       {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    const auto f = CSCWMessage::Parse("WKG " + W(c.payload)).wkg();
    EXPECT_EQ(f.group, c.group);
    EXPECT_EQ(f.id, c.id);
  }
}

TEST(CSCWMessageCut, Adc) {
  struct Case {
    std::string payload, group, nickname;
  };
  // Blanks are the only separator here, so the field separator in "G1~x" stays part of the group.
  const std::vector<Case> cases = {
      {"G1 peer7", "G1", "peer7"},       {"G1", "G1", ""}, {"G1 ", "G1", ""}, {" peer7", "", "peer7"}, {"", "", ""},
      {"My Group peer7", "My", "Group"},  // a name with a blank cannot travel in ADC
      {"G1~x peer7", "G1~x", "peer7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    const auto f = CSCWMessage::Parse("ADC " + W(c.payload)).adc();
    EXPECT_EQ(f.group, W(c.group));
    EXPECT_EQ(f.nickname, W(c.nickname));
  }
}

TEST(CSCWMessageCut, Add) {
  struct Case {
    std::string payload, nickname, userName;
  };
  // The blank in "Anna Maria" survives because add() splits only at the field separator.
  const std::vector<Case> cases = {
      {"n1~Anna", "n1", "Anna"},
      {"n1~Anna Maria", "n1", "Anna Maria"},
      {"n1", "n1", ""},
      {"n1~", "n1", ""},
      {"~Anna", "", "Anna"},
      {"", "", ""},
      {"n1~Anna~x", "n1", "Anna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    const auto f = CSCWMessage::Parse("ADD " + W(c.payload)).add();
    EXPECT_EQ(f.nickname, c.nickname);
    EXPECT_EQ(f.userName, c.userName);
  }
}

TEST(CSCWMessageCut, Acs) {
  struct Case {
    std::string payload, idText;
    int32_t id;
    std::string owner, fileName;
  };
  // idText keeps the raw first piece even when it is no number ("x" gives id 0); "~~" gives three
  // empty pieces.
  const std::vector<Case> cases = {
      {"100~anna~a.xml", "100", 100, "anna", "a.xml"},
      {"-100~anna~a.xml", "-100", -100, "anna", "a.xml"},
      {"100~anna~a.xml~x", "100", 100, "anna", "a.xml"},
      {"100~anna", "100", 100, "anna", ""},
      {"100", "100", 100, "", ""},
      {"", "", 0, "", ""},
      {"x~anna~f", "x", 0, "anna", "f"},
      {"~~", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    const auto f = CSCWMessage::Parse("ACS " + W(c.payload)).acs();
    EXPECT_EQ(f.idText, c.idText);
    EXPECT_EQ(f.id, c.id);
    EXPECT_EQ(f.owner, c.owner);
    EXPECT_EQ(f.fileName, c.fileName);
  }
}

TEST(CSCWMessageCut, Rfc) {
  struct Case {
    std::string payload, fileName, owner;
  };
  const std::vector<Case> cases = {
      {"a.xml~anna", "a.xml", "anna"},
      {"a.xml", "a.xml", "a.xml"},  // no F: both texts are the payload
      {"", "", ""},
      {"a.xml~", "a.xml", ""},
      {"~anna", "", "anna"},
      {"a~b~c", "a", "b~c"},  // split at the first F only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    const auto f = CSCWMessage::Parse("RFC " + W(c.payload)).rfc();
    EXPECT_EQ(f.fileName, W(c.fileName));
    EXPECT_EQ(f.owner, W(c.owner));
  }
}

TEST(CSCWMessageCut, WholePayloadCodes) {
  // VAL, RWG, JOI, NJO, USR and SCL hand the payload over unchanged.
  const std::vector<std::string> texts = {W("VAL a~b"), "RWG Group one",    "JOI Anna Maria",
                                          "NJO 4",      W("USR n1~a^n2~b"), W("SCL 1~a")};
  for (const auto& t : texts) {
    const auto m = CSCWMessage::Parse(t);
    // Rebuilding code, blank and payload shows that Parse kept these payloads byte for byte.
    EXPECT_EQ(m.codeText() + " " + m.payload(), t);
  }
  // The requester cuts its own VAL to the first field.
  EXPECT_EQ(CSCWMessage::Parse(W("VAL ask~extra")).firstField(), "ask");
  EXPECT_EQ(CSCWMessage::Parse("VAL ask").firstField(), "ask");
  // No payload still gives one empty field, so firstField is empty.
  EXPECT_EQ(CSCWMessage::Parse("VAL").firstField(), "");
}

TEST(CSCWMessageCut, NumberPayloads) {
  struct Case {
    std::string text;
    int32_t id;
  };
  // "CID 2147483648" is one past INT_MAX and reads as 0; WKG, LEA and an unknown code give 0
  // because id() reads only the six listed codes.
  const std::vector<Case> cases = {
      {"ACK 5", 5},          {"NAC -12", -12}, {"ACK", 0},
      {"ACK ", 0},           {"ACK x", 0},     {"NAC 7junk", 7},
      {"AFC 1000", 1000},    {"AFC", 0},       {"CID 2147483647", INT_MAX},
      {"CID 2147483648", 0}, {"ACL 0", 0},     {"ACL 12.9", 12},
      {"ACL -12.9", -12},    {"ACL ", 0},      {"ACL", 0},
      {"ACL abc", 0},        {"NJO 4", 4},     {"NJO x", 0},
      {"AFC 12.9", 12},  // an integer reader stops at the point
      {W("WKG G1~5"), 0},    {"LEA", 0},       {"XYZ 5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    EXPECT_EQ(CSCWMessage::Parse(c.text).id(), c.id);
  }
}

TEST(CSCWMessageCut, Records) {
  struct Case {
    std::string payload;
    std::vector<CSCWRecord> records;
  };
  // A trailing record separator adds an empty record, a lone one gives two, and a third field in a
  // record is dropped; USR and SCL share the same cut.
  const std::vector<Case> cases = {
      {"", {}},
      {"n1~a", {{"n1", "a"}}},
      {"n1~a^n2~b", {{"n1", "a"}, {"n2", "b"}}},
      {"n1^n2~b", {{"n1", ""}, {"n2", "b"}}},
      {"n1~a^", {{"n1", "a"}, {"", ""}}},
      {"^", {{"", ""}, {"", ""}}},
      {"n1~a~x^n2~b", {{"n1", "a"}, {"n2", "b"}}},
      {"~", {{"", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("payload: '" + c.payload + "'");
    EXPECT_EQ(CSCWMessage::Parse("USR " + W(c.payload)).records(), c.records);
    EXPECT_EQ(CSCWMessage::Parse("SCL " + W(c.payload)).records(), c.records);
  }
  // No payload at all gives an empty list, like the empty payload above.
  EXPECT_TRUE(CSCWMessage::Parse("USR").records().empty());
}

TEST(CSCWMessageCut, FieldByIndex) {
  const auto m = CSCWMessage::Parse(W("EXT a~~c"));
  EXPECT_EQ(m.fields(), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(m.field(0), "a");
  EXPECT_EQ(m.field(1), "");
  EXPECT_EQ(m.field(2), "c");
  // Indices past the end give an empty text, however far they go.
  EXPECT_EQ(m.field(3), "");
  EXPECT_EQ(m.field(1000), "");
  // Even a message without a payload has one empty field.
  EXPECT_EQ(CSCWMessage::Parse("LEA").fields(), std::vector<std::string>{""});
}

// ---- Text helpers

TEST(CSCWMessageText, Split) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // Each case also checks that Join with the same separator restores the text, which holds because
  // Split keeps every empty piece.
  const std::vector<Case> cases = {
      {"", {""}},           {"a", {"a"}},      {"a~b~", {"a", "b", ""}},
      {"~~", {"", "", ""}}, {"~a", {"", "a"}}, {"a^b~c", {"a^b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    std::vector<std::string> expected;
    for (const auto& p : c.pieces) expected.push_back(W(p));
    const auto pieces = CSCWMessage::Split(W(c.text), FieldSeparator);
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(CSCWMessage::Join(pieces, FieldSeparator), W(c.text));
  }
}

TEST(CSCWMessageText, SplitFirst) {
  struct Case {
    std::string text, before, after;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a~b~c", "a", "b~c", true}, {"abc", "abc", "", false}, {"~", "", "", true},
      {"", "", "", false},         {"a~", "a", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    const auto s = CSCWMessage::SplitFirst(W(c.text), FieldSeparator);
    EXPECT_EQ(s.before, W(c.before));
    EXPECT_EQ(s.after, W(c.after));
    EXPECT_EQ(s.found, c.found);
  }
}

TEST(CSCWMessageText, ReadInteger) {
  struct Case {
    std::string text;
    int32_t value;
  };
  // Covers signs, leading white space, trailing junk, the exact 32-bit bounds and one beyond each,
  // a long run that overflows and long leading zeros that do not. The last text is two adjacent
  // literals so that the hex escape does not take in the digit after it; it checks that a
  // separator byte is not skipped like white space.
  const std::vector<Case> cases = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {" 12", 12},
      {"\t12", 12},
      {"12abc", 12},
      {"12 34", 12},
      {"1.9", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"--1", 0},
      {"2147483647", INT_MAX},
      {"2147483648", 0},
      {"-2147483648", INT_MIN},
      {"-2147483649", 0},
      {"99999999999999999999999999", 0},
      {"0000000000000000000000000012", 12},
      {"\xB7"
       "5",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    EXPECT_EQ(CSCWMessage::ReadInteger(c.text), c.value);
  }
}

TEST(CSCWMessageText, ReadTruncated) {
  struct Case {
    std::string text;
    int32_t value;
  };
  // "-0.5" and "-.5" give 0 because the fraction only truncates; "1e3", "inf", "nan" and "0x10"
  // are read only up to the first character that is not a decimal digit. The 5000-digit fraction
  // checks that skipped digits are never accumulated.
  const std::vector<Case> cases = {
      {"1500.9", 1500},
      {"1500", 1500},
      {"-2.7", -2},
      {"-0.5", 0},
      {".5", 0},
      {"-.5", 0},
      {"5.", 5},
      {".", 0},
      {"-.", 0},
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {"12.5abc", 12},
      {"1e3", 1},  // decimal only: no exponent
      {" 3.5", 3},
      {"2147483647.99", INT_MAX},
      {"-2147483648.5", INT_MIN},
      {"2147483648.0", 0},
      {"1e999", 1},
      {"inf", 0},
      {"nan", 0},
      {"0x10", 0},
      {"1." + std::string(5000, '9'), 1},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters so the long case does not flood the output.
    SCOPED_TRACE("text: '" + c.text.substr(0, 40) + "'");
    EXPECT_EQ(CSCWMessage::ReadTruncated(c.text), c.value);
  }
}

TEST(CSCWMessageText, WriteInteger) {
  EXPECT_EQ(CSCWMessage::WriteInteger(0), "0");
  EXPECT_EQ(CSCWMessage::WriteInteger(-15), "-15");
  EXPECT_EQ(CSCWMessage::WriteInteger(INT_MAX), "2147483647");
  EXPECT_EQ(CSCWMessage::WriteInteger(INT_MIN), "-2147483648");
}

// ---- Malformed input from peers

// Every short text over bytes that matter to the reader, behind every code:
// each cut must stay inside the text (the sanitizer build checks the reads)
// and keep the rules that hold for any payload.
TEST(CSCWMessageMalformed, ShortPayloadsBehindEveryCode) {
  // Eight bytes that steer the readers: letter, blank, digit, sign, point, both separators and
  // NUL. Payloads of length 0 to 4 over them give 1+8+64+512+4096 = 4681 texts.
  const std::string alphabet = std::string("a 1-.") + FieldSeparator + RecordSeparator + '\0';
  std::vector<std::string> payloads = {""};
  for (int len = 1; len <= 4; ++len) {
    std::vector<std::string> next;
    // Only the payloads from the previous round, chosen by length, are extended, so no payload is
    // built twice.
    for (const auto& p : payloads)
      if (static_cast<int>(p.size()) == len - 1)
        for (char c : alphabet) next.push_back(p + c);
    payloads.insert(payloads.end(), next.begin(), next.end());
  }
  std::vector<std::string> codes = {"", "Q"};
  // Relies on EXC through RFC being numbered 1 to 22 in a row, so every recognised name follows
  // the empty and the unknown code: 24 codes, each with 4681 payloads in two forms.
  for (int i = 1; i <= static_cast<int>(CSCWCode::RFC); ++i) codes.push_back(CSCWCodeName(static_cast<CSCWCode>(i)));

  for (const auto& code : codes) {
    for (const auto& payload : payloads) {
      // Without a blank after the code, any blank inside the payload becomes the split point.
      for (const std::string& text : {code + " " + payload, code + payload}) {
        const auto m = CSCWMessage::Parse(text);
        ASSERT_EQ(m.text(), text);
        const auto fields = m.fields();
        ASSERT_GE(fields.size(), 1u);
        // The piece just past the last must read as an empty text.
        ASSERT_EQ(m.field(fields.size()), "");
        const auto ext = m.ext();
        ASSERT_EQ(ext.text, fields[0]);
        const auto exc = m.exc();
        ASSERT_LE(exc.command.size(), m.payload().size());
        const auto wkg = m.wkg();
        ASSERT_EQ(wkg.group, fields[0]);
        const auto adc = m.adc();
        ASSERT_LE(adc.group.size() + adc.nickname.size(), m.payload().size());
        const auto add = m.add();
        ASSERT_EQ(add.nickname, fields[0]);
        const auto acs = m.acs();
        ASSERT_EQ(acs.idText, fields[0]);
        const auto rfc = m.rfc();
        ASSERT_LE(rfc.fileName.size(), m.payload().size());
        const auto records = m.records();
        // Holds because records() returns early on an empty payload, and otherwise Split gives at
        // least one record.
        ASSERT_EQ(records.empty(), m.payload().empty());
        (void)m.id();
        (void)m.firstField();
      }
    }
  }
}

TEST(CSCWMessageMalformed, LongPayloadsOfSeparators) {
  const std::string many(100000, FieldSeparator);
  const auto m = CSCWMessage::Parse("ACS " + many);
  // 100000 separators give 100001 empty fields; the ACS id and file name come from those empty
  // pieces.
  EXPECT_EQ(m.fields().size(), many.size() + 1);
  EXPECT_EQ(m.acs().id, 0);
  EXPECT_EQ(m.acs().fileName, "");
  const auto records = CSCWMessage::Parse("USR " + std::string(50000, RecordSeparator)).records();
  EXPECT_EQ(records.size(), 50001u);
  // A 100000-digit number is out of the 32-bit range and reads as 0, with the accumulator capped
  // just past the limit.
  EXPECT_EQ(CSCWMessage::Parse("ACL " + std::string(100000, '9')).id(), 0);
}

}  // namespace

}  // namespace cscw
