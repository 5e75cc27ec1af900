#pragma once
// The text that one cooperative layer sends to another.
//
// A message is a three-letter code alone ("LEA") or the code, one blank and a
// payload ("NJO 2"). Payload fields are separated by FieldSeparator (0xB7) and
// the records of a list payload (USR, SCL) by RecordSeparator (0xA6); ADC
// alone separates its two fields by a blank. Texts are 8-bit (Latin-1 bytes).
//
// Messages come from peers, so reading never fails and never reads past the
// pieces that a payload holds: a missing field reads as an empty text, a
// number that does not parse reads as 0.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cscw {

inline constexpr char FieldSeparator = '\xB7';
inline constexpr char RecordSeparator = '\xA6';

// The codes that the reader recognises, in the order in which it tests them.
// ACK and NAC share one test. Any other code text reads as Unknown.
enum class CSCWCode {
  Unknown,
  EXC,
  EXT,
  VAL,
  ACK,
  NAC,
  WKG,
  RWG,
  REF,
  ADC,
  USR,
  ADD,
  JOI,
  NJO,
  LEA,
  ACL,
  SYN,
  AFC,
  SCL,
  CID,
  AUL,
  ACS,
  RFC,
};

// "EXT" for CSCWCode::EXT and so on; "" for Unknown.
const char* CSCWCodeName(CSCWCode code);
// The code whose name equals the text exactly; Unknown for any other text.
CSCWCode CSCWCodeFromText(std::string_view text);

// One record of a list payload: USR (nickname, user name) or SCL (id text,
// owner user name). A record without FieldSeparator has an empty second.
struct CSCWRecord {
  std::string first;
  std::string second;
  bool operator==(const CSCWRecord&) const = default;
};

class CSCWMessage {
 public:
  // ---- Payload cuts of the codes that carry fields.
  struct ExcFields {  // EXC: command text, time
    std::string command;
    int32_t time = 0;
  };
  struct ExtFields {  // EXT: text, optional second text
    std::string text;
    std::string second;
  };
  struct WkgFields {  // WKG: group name, group id
    std::string group;
    int32_t id = 0;
  };
  struct AdcFields {  // ADC: group name, new administrator's nickname
    std::string group;
    std::string nickname;
  };
  struct AddFields {  // ADD: nickname, user name
    std::string nickname;
    std::string userName;
  };
  struct AcsFields {  // ACS: id, owner user name, file name
    std::string idText;
    int32_t id = 0;
    std::string owner;
    std::string fileName;
  };
  struct RfcFields {  // RFC: file name, owner user name
    std::string fileName;
    std::string owner;
  };

  // An empty message: empty code, no payload.
  CSCWMessage() = default;
  // A message of the code alone: "LEA".
  explicit CSCWMessage(std::string code);
  // A message with a payload: code, one blank, payload. The blank is written
  // even when the payload is empty ("SCL ").
  CSCWMessage(std::string code, std::string payload);

  // Reads a received text: the code is the text before the first blank (the
  // whole text when there is none), the payload everything after that blank,
  // further blanks included. Never fails.
  static CSCWMessage Parse(std::string_view text);

  // The whole text: the code, and the blank and payload when there is one.
  std::string text() const;

  const std::string& codeText() const { return code_; }
  CSCWCode code() const { return CSCWCodeFromText(code_); }
  bool known() const { return code() != CSCWCode::Unknown; }
  const std::string& payload() const { return payload_; }
  // True when the text had a blank after the code (even with an empty payload).
  bool hasPayload() const { return hasPayload_; }

  // ---- Generic access to the payload.
  // The payload split at FieldSeparator; always at least one piece.
  std::vector<std::string> fields() const;
  // Piece `index` of fields(), or an empty text when there is no such piece.
  std::string field(std::size_t index) const;
  // The payload split at RecordSeparator, each record split at FieldSeparator
  // into first and second piece (further pieces are dropped). An empty
  // payload is an empty list.
  std::vector<CSCWRecord> records() const;

  // ---- The reader's cut for each code. Each applies its code's rule to the
  // payload, whatever code the message has.
  // EXC: split at the first F; the rest read with ReadTruncated. Without F the
  // whole payload is both the command text and the number text.
  ExcFields exc() const;
  // EXT: first piece and second piece (empty when missing); more are dropped.
  ExtFields ext() const;
  // WKG: first piece and the second read with ReadInteger.
  WkgFields wkg() const;
  // ADC: the payload split at every blank; pieces one and two.
  AdcFields adc() const;
  // ADD: first and second piece.
  AddFields add() const;
  // ACS: pieces one to three; the id read with ReadInteger.
  AcsFields acs() const;
  // RFC: split at the first F; without F the payload is both texts.
  RfcFields rfc() const;
  // The number that a code carries as its whole payload: ACK, NAC, AFC, CID
  // and NJO read with ReadInteger, ACL with ReadTruncated. The id of WKG and
  // ACS comes from wkg() and acs(); every other code gives 0.
  int32_t id() const;
  // The first piece of the payload split at F (a requester's own VAL).
  std::string firstField() const { return field(0); }

  // ---- Writers. Each builds the exact text that peers expect.
  static CSCWMessage Exc(std::string_view command, int32_t time);
  static CSCWMessage Ext(std::string_view text);  // text as given
  static CSCWMessage Ext(std::string_view text, std::string_view second);
  static CSCWMessage Val(std::string_view text);
  static CSCWMessage Ack(int32_t id);
  static CSCWMessage Nac(int32_t id);
  static CSCWMessage Vote(bool approve, int32_t id);  // Ack or Nac
  static CSCWMessage Wkg(std::string_view group, int32_t id);
  static CSCWMessage Rwg(std::string_view group);
  static CSCWMessage Ref();  // "REF"
  static CSCWMessage Adc(std::string_view group, std::string_view nickname);
  static CSCWMessage Joi(std::string_view userName);
  static CSCWMessage Njo(int32_t reason);  // "NJO 1", "NJO 2", "NJO 4"
  static CSCWMessage Add(std::string_view nickname, std::string_view userName);
  static CSCWMessage Aul();  // "AUL"
  static CSCWMessage Usr(const std::vector<CSCWRecord>& members);
  static CSCWMessage Lea();  // "LEA"
  static CSCWMessage Afc(int32_t id);
  static CSCWMessage Scl(const std::vector<CSCWRecord>& entries);
  static CSCWMessage Cid(int32_t id);
  static CSCWMessage Acl(int32_t id);  // "ACL 0" asks for the whole history
  static CSCWMessage Acs(int32_t id, std::string_view owner, std::string_view fileName);
  static CSCWMessage Rfc(std::string_view fileName, std::string_view owner);

  // ---- Text helpers shared with the handlers.
  // Splits at every occurrence of the separator: the text before each one,
  // then the text after the last (even when empty). An empty text gives one
  // empty piece.
  static std::vector<std::string> Split(std::string_view text, char separator);
  // Splits at the first occurrence: {before, after, true}; without the
  // separator {text, "", false}.
  struct FirstSplit {
    std::string before;
    std::string after;
    bool found = false;
  };
  static FirstSplit SplitFirst(std::string_view text, char separator);
  // Joins pieces with the separator, none after the last.
  static std::string Join(const std::vector<std::string>& pieces, char separator);
  // Records as "first F second", joined by RecordSeparator.
  static std::string JoinRecords(const std::vector<CSCWRecord>& records);

  // Decimal integer: leading white space, an optional sign, digits; reading
  // stops at the first other character. No digit, or a value outside the
  // signed 32-bit range, reads as 0.
  static int32_t ReadInteger(std::string_view text);
  // Decimal number with an optional fraction ("1500.9", "-2.5", ".5"),
  // truncated toward zero. Same rules as ReadInteger otherwise.
  static int32_t ReadTruncated(std::string_view text);
  // Decimal text, "-" first when negative.
  static std::string WriteInteger(int32_t value);

  bool operator==(const CSCWMessage&) const = default;

 private:
  std::string code_;
  std::string payload_;
  bool hasPayload_ = false;
};

}  // namespace cscw
