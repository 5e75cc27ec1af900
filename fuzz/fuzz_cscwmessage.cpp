// Group messages: every reader cut of every code on any payload, the text of
// a parsed message is the input, and each writer's message reads back into
// the fields it was built from (for fields free of the separators).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cscw/codec/cscwmessage.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}

bool Plain(std::string_view s) {
  return s.find(cscw::FieldSeparator) == std::string_view::npos &&
         s.find(cscw::RecordSeparator) == std::string_view::npos;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const cscw::CSCWMessage m = cscw::CSCWMessage::Parse(text);
  Check(m.text() == text);
  (void)m.code();
  (void)m.fields();
  (void)m.field(0);
  (void)m.field(7);
  (void)m.records();
  (void)m.exc();
  (void)m.ext();
  (void)m.wkg();
  (void)m.adc();
  (void)m.add();
  (void)m.acs();
  (void)m.rfc();
  (void)m.id();
  (void)cscw::CSCWMessage::ReadTruncated(m.payload());

  // Writers: the first two fields of the input become the texts.
  const std::string a = m.field(0), b = m.field(1);
  const int32_t n = cscw::CSCWMessage::ReadInteger(b);
  Check(cscw::CSCWMessage::Parse(cscw::CSCWMessage::Ack(n).text()).id() == n);
  Check(cscw::CSCWMessage::Parse(cscw::CSCWMessage::Cid(n).text()).id() == n);
  const auto wkg = cscw::CSCWMessage::Parse(cscw::CSCWMessage::Wkg(a, n).text()).wkg();
  Check(wkg.group == a && wkg.id == n);
  const auto add = cscw::CSCWMessage::Parse(cscw::CSCWMessage::Add(a, b).text()).add();
  Check(add.nickname == a && add.userName == b);
  const auto ext = cscw::CSCWMessage::Parse(cscw::CSCWMessage::Ext(a, b).text()).ext();
  Check(ext.text == a && ext.second == b);
  if (Plain(a) && Plain(b)) {
    const auto usr = cscw::CSCWMessage::Parse(cscw::CSCWMessage::Usr({{a, b}, {b, a}}).text()).records();
    Check(usr.size() == 2 && usr[0].first == a && usr[0].second == b && usr[1].first == b);
    const auto rfc = cscw::CSCWMessage::Parse(cscw::CSCWMessage::Rfc(a, b).text()).rfc();
    Check(rfc.fileName == a && rfc.owner == b);
  }
  Check(cscw::CSCWMessage::ReadInteger(cscw::CSCWMessage::WriteInteger(n)) == n);
  return 0;
}
