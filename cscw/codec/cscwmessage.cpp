/*
 * Encodes and decodes the text messages of the cooperative layers: a three-letter code, then
 * optionally a blank and a payload whose pieces are cut by separator characters. Parse splits a
 * received text once, at the first blank, and keeps both halves byte for byte, so text() rebuilds
 * the same text. The per-code readers cut the stored payload only when asked, using Split and
 * SplitFirst, and turn number texts into int32_t through ReadIntegerPart. The static writers build
 * payloads in the same layout with the same helpers, so a written message parses back to an equal
 * one.
 */
#include "cscw/codec/cscwmessage.h"

#include <array>
#include <limits>
#include <utility>

namespace cscw {

namespace {

// Pairs each enumerator with its wire name; kCodes is the one table that both name lookups scan.
struct CodeEntry {
  CSCWCode code;
  const char* name;
};

// In the order in which the reader tests the codes.
constexpr std::array<CodeEntry, 22> kCodes{{
    {CSCWCode::EXC, "EXC"}, {CSCWCode::EXT, "EXT"}, {CSCWCode::VAL, "VAL"}, {CSCWCode::ACK, "ACK"},
    {CSCWCode::NAC, "NAC"}, {CSCWCode::WKG, "WKG"}, {CSCWCode::RWG, "RWG"}, {CSCWCode::REF, "REF"},
    {CSCWCode::ADC, "ADC"}, {CSCWCode::USR, "USR"}, {CSCWCode::ADD, "ADD"}, {CSCWCode::JOI, "JOI"},
    {CSCWCode::NJO, "NJO"}, {CSCWCode::LEA, "LEA"}, {CSCWCode::ACL, "ACL"}, {CSCWCode::SYN, "SYN"},
    {CSCWCode::AFC, "AFC"}, {CSCWCode::SCL, "SCL"}, {CSCWCode::CID, "CID"}, {CSCWCode::AUL, "AUL"},
    {CSCWCode::ACS, "ACS"}, {CSCWCode::RFC, "RFC"},
}};

// Tests the six ASCII white-space characters directly, so the separator bytes and any other byte
// above 0x7F never count as white space, whatever the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads white space, a sign and the integer digits from the front of the text.
// Sets `pos` after the digits. Returns false when the value leaves the 32-bit
// range; `digits` tells whether any digit was read.
bool ReadIntegerPart(std::string_view text, std::size_t& pos, int64_t& value, bool& digits) {
  // All three outputs are reset first, so callers may pass them uninitialised.
  pos = 0;
  value = 0;
  digits = false;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // One above INT32_MAX, so the magnitude of INT32_MIN (2147483648) still fits before the sign is
  // applied.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  bool inRange = true;
  while (pos < text.size() && IsDigit(text[pos])) {
    digits = true;
    // Past kLimit the value stops growing, but the loop still consumes the digits so that pos and
    // digits stay correct; a run of 100000 nines therefore cannot overflow int64_t.
    if (inRange) {
      value = value * 10 + (text[pos] - '0');
      if (value > kLimit) inRange = false;
    }
    ++pos;
  }
  // Example: "-2147483648" reaches exactly kLimit, is negated and passes; "2147483648" also
  // reaches kLimit but fails the upper bound below, and the caller reads 0.
  if (!inRange) return false;
  if (negative) value = -value;
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// Linear scan; Unknown has no entry, so it falls through to the empty name.
const char* CSCWCodeName(CSCWCode code) {
  for (const auto& e : kCodes)
    if (e.code == code) return e.name;
  return "";
}

// Exact, case-sensitive match of the whole text: "lea" and "LEAX" both give Unknown.
CSCWCode CSCWCodeFromText(std::string_view text) {
  for (const auto& e : kCodes)
    if (text == e.name) return e.code;
  return CSCWCode::Unknown;
}

CSCWMessage::CSCWMessage(std::string code) : code_(std::move(code)) {}

// Sets hasPayload_ even for an empty payload, which makes text() write the trailing blank.
CSCWMessage::CSCWMessage(std::string code, std::string payload)
    : code_(std::move(code)), payload_(std::move(payload)), hasPayload_(true) {}

// Only the first blank separates: "JOI  two  blanks " gives code "JOI" and payload " two  blanks
// ". A leading blank gives an empty code; no blank at all leaves hasPayload_ false.
CSCWMessage CSCWMessage::Parse(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return CSCWMessage(std::string(text));
  return CSCWMessage(std::string(text.substr(0, blank)), std::string(text.substr(blank + 1)));
}

std::string CSCWMessage::text() const {
  if (!hasPayload_) return code_;
  std::string out;
  out.reserve(code_.size() + 1 + payload_.size());
  out += code_;
  out += ' ';
  out += payload_;
  return out;
}

// Split returns at least one piece, so callers may always index element 0.
std::vector<std::string> CSCWMessage::fields() const { return Split(payload_, FieldSeparator); }

std::string CSCWMessage::field(std::size_t index) const {
  // Splits the whole payload on every call.
  auto pieces = fields();
  return index < pieces.size() ? std::move(pieces[index]) : std::string();
}

std::vector<CSCWRecord> CSCWMessage::records() const {
  std::vector<CSCWRecord> out;
  // Checked first because Split would turn an empty payload into one empty record; a lone
  // RecordSeparator gives two empty records.
  if (payload_.empty()) return out;
  for (const auto& record : Split(payload_, RecordSeparator)) {
    auto pieces = Split(record, FieldSeparator);
    CSCWRecord r;
    // Element 0 always exists because Split returns at least one piece; only the first two pieces
    // are kept.
    r.first = std::move(pieces[0]);
    if (pieces.size() > 1) r.second = std::move(pieces[1]);
    out.push_back(std::move(r));
  }
  return out;
}

CSCWMessage::ExcFields CSCWMessage::exc() const {
  const auto cut = SplitFirst(payload_, FieldSeparator);
  ExcFields f;
  f.command = cut.before;
  // Without F the whole payload is also the number text: "250.75" gives command "250.75" and time
  // 250. With F, "a F b F 3" parses "b F 3", finds no digit first, and gives 0.
  f.time = ReadTruncated(cut.found ? cut.after : cut.before);
  return f;
}

CSCWMessage::ExtFields CSCWMessage::ext() const {
  auto pieces = fields();
  ExtFields f;
  f.text = std::move(pieces[0]);
  if (pieces.size() > 1) f.second = std::move(pieces[1]);
  return f;
}

CSCWMessage::WkgFields CSCWMessage::wkg() const {
  auto pieces = fields();
  WkgFields f;
  f.group = std::move(pieces[0]);
  // Only the second piece is parsed, so "G1 F 7 F 9" gives id 7; a missing piece leaves 0.
  if (pieces.size() > 1) f.id = ReadInteger(pieces[1]);
  return f;
}

CSCWMessage::AdcFields CSCWMessage::adc() const {
  // Splits at blanks, not at F, so a group name with a blank cannot be read back: "My Group peer7"
  // gives "My" and "Group".
  auto pieces = Split(payload_, ' ');
  AdcFields f;
  f.group = std::move(pieces[0]);
  if (pieces.size() > 1) f.nickname = std::move(pieces[1]);
  return f;
}

CSCWMessage::AddFields CSCWMessage::add() const {
  auto pieces = fields();
  AddFields f;
  f.nickname = std::move(pieces[0]);
  if (pieces.size() > 1) f.userName = std::move(pieces[1]);
  return f;
}

CSCWMessage::AcsFields CSCWMessage::acs() const {
  auto pieces = fields();
  AcsFields f;
  // Keeps the raw text next to the number, so an id like "x" stays visible although it reads as 0.
  f.idText = std::move(pieces[0]);
  f.id = ReadInteger(f.idText);
  if (pieces.size() > 1) f.owner = std::move(pieces[1]);
  if (pieces.size() > 2) f.fileName = std::move(pieces[2]);
  return f;
}

CSCWMessage::RfcFields CSCWMessage::rfc() const {
  auto cut = SplitFirst(payload_, FieldSeparator);
  RfcFields f;
  // This copy must come before owner moves from cut.before; without F both fields then hold the
  // whole payload.
  f.fileName = cut.before;
  f.owner = cut.found ? std::move(cut.after) : std::move(cut.before);
  return f;
}

int32_t CSCWMessage::id() const {
  // The code is derived again from code_ on each call; any code not listed gives 0.
  switch (code()) {
    case CSCWCode::ACK:
    case CSCWCode::NAC:
    case CSCWCode::AFC:
    case CSCWCode::CID:
    case CSCWCode::NJO: return ReadInteger(payload_);
    case CSCWCode::ACL: return ReadTruncated(payload_);
    default: return 0;
  }
}

// Writes F even when command is empty, so exc() always finds the time after it.
CSCWMessage CSCWMessage::Exc(std::string_view command, int32_t time) {
  std::string p(command);
  p += FieldSeparator;
  p += WriteInteger(time);
  return CSCWMessage("EXC", std::move(p));
}

CSCWMessage CSCWMessage::Ext(std::string_view text) { return CSCWMessage("EXT", std::string(text)); }

CSCWMessage CSCWMessage::Ext(std::string_view text, std::string_view second) {
  std::string p(text);
  p += FieldSeparator;
  p += second;
  return CSCWMessage("EXT", std::move(p));
}

CSCWMessage CSCWMessage::Val(std::string_view text) { return CSCWMessage("VAL", std::string(text)); }

CSCWMessage CSCWMessage::Ack(int32_t id) { return CSCWMessage("ACK", WriteInteger(id)); }

CSCWMessage CSCWMessage::Nac(int32_t id) { return CSCWMessage("NAC", WriteInteger(id)); }

CSCWMessage CSCWMessage::Vote(bool approve, int32_t id) { return approve ? Ack(id) : Nac(id); }

CSCWMessage CSCWMessage::Wkg(std::string_view group, int32_t id) {
  std::string p(group);
  p += FieldSeparator;
  p += WriteInteger(id);
  return CSCWMessage("WKG", std::move(p));
}

CSCWMessage CSCWMessage::Rwg(std::string_view group) { return CSCWMessage("RWG", std::string(group)); }

CSCWMessage CSCWMessage::Ref() { return CSCWMessage("REF"); }

CSCWMessage CSCWMessage::Adc(std::string_view group, std::string_view nickname) {
  std::string p(group);
  p += ' ';
  p += nickname;
  return CSCWMessage("ADC", std::move(p));
}

CSCWMessage CSCWMessage::Joi(std::string_view userName) { return CSCWMessage("JOI", std::string(userName)); }

CSCWMessage CSCWMessage::Njo(int32_t reason) { return CSCWMessage("NJO", WriteInteger(reason)); }

CSCWMessage CSCWMessage::Add(std::string_view nickname, std::string_view userName) {
  std::string p(nickname);
  p += FieldSeparator;
  p += userName;
  return CSCWMessage("ADD", std::move(p));
}

CSCWMessage CSCWMessage::Aul() { return CSCWMessage("AUL"); }

// An empty list still writes the blank ("USR "); records() reads that back as an empty list.
CSCWMessage CSCWMessage::Usr(const std::vector<CSCWRecord>& members) {
  return CSCWMessage("USR", JoinRecords(members));
}

CSCWMessage CSCWMessage::Lea() { return CSCWMessage("LEA"); }

CSCWMessage CSCWMessage::Afc(int32_t id) { return CSCWMessage("AFC", WriteInteger(id)); }

CSCWMessage CSCWMessage::Scl(const std::vector<CSCWRecord>& entries) {
  return CSCWMessage("SCL", JoinRecords(entries));
}

CSCWMessage CSCWMessage::Cid(int32_t id) { return CSCWMessage("CID", WriteInteger(id)); }

CSCWMessage CSCWMessage::Acl(int32_t id) { return CSCWMessage("ACL", WriteInteger(id)); }

CSCWMessage CSCWMessage::Acs(int32_t id, std::string_view owner, std::string_view fileName) {
  return CSCWMessage("ACS", Join({WriteInteger(id), std::string(owner), std::string(fileName)}, FieldSeparator));
}

CSCWMessage CSCWMessage::Rfc(std::string_view fileName, std::string_view owner) {
  std::string p(fileName);
  p += FieldSeparator;
  p += owner;
  return CSCWMessage("RFC", std::move(p));
}

// Each separator closes one piece, and the text after the last one is always appended, so there is
// one more piece than there are separators: "a F b F" gives "a", "b", "".
std::vector<std::string> CSCWMessage::Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

CSCWMessage::FirstSplit CSCWMessage::SplitFirst(std::string_view text, char separator) {
  FirstSplit out;
  const auto at = text.find(separator);
  if (at == std::string_view::npos) {
    out.before = std::string(text);
    return out;
  }
  out.before = std::string(text.substr(0, at));
  out.after = std::string(text.substr(at + 1));
  out.found = true;
  return out;
}

std::string CSCWMessage::Join(const std::vector<std::string>& pieces, char separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

// F is written even when second is empty, so {"n2", ""} reads back as the same record.
std::string CSCWMessage::JoinRecords(const std::vector<CSCWRecord>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += RecordSeparator;
    out += records[i].first;
    out += FieldSeparator;
    out += records[i].second;
  }
  return out;
}

// Returns 0 for no digit or an out-of-range value; text after the digits is ignored, so "12abc"
// gives 12.
int32_t CSCWMessage::ReadInteger(std::string_view text) {
  std::size_t pos;
  int64_t value;
  bool digits;
  if (!ReadIntegerPart(text, pos, value, digits) || !digits) return 0;
  return static_cast<int32_t>(value);
}

// An out-of-range integer part gives 0 before the fraction is looked at: "2147483648.0" gives 0.
int32_t CSCWMessage::ReadTruncated(std::string_view text) {
  std::size_t pos;
  int64_t value;
  bool digits;
  if (!ReadIntegerPart(text, pos, value, digits)) return 0;
  // Fraction digits are skipped, never accumulated, which truncates toward zero ("-2.7" gives -2)
  // even for a very long fraction. They still count as digits, so ".5" is a number and reads as 0.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && IsDigit(text[pos])) {
      digits = true;
      ++pos;
    }
  }
  if (!digits) return 0;
  return static_cast<int32_t>(value);
}

// INT_MIN prints as "-2147483648", which ReadInteger accepts back.
std::string CSCWMessage::WriteInteger(int32_t value) { return std::to_string(value); }

}  // namespace cscw
