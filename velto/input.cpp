#include "velto/input.h"

#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

#include "cscw/p2p/peercommunicator.h"
#include "cscw/p2p/servicehost.h"
#include "velto/wiretext.h"

namespace velto {

namespace {
const std::string kEmptyQuotes = "\"\"";

Request Refusal(const std::string& text) {
  Request r;
  r.kind = Request::Kind::Post;
  r.text1 = text;
  return r;
}

// Turns `text` into its wire form in place; the refusal when it cannot
// travel unchanged.
std::optional<Request> ToWireText(std::string* text) {
  switch (ToWire(*text, text)) {
    case WireCheck::Ok: return std::nullopt;
    case WireCheck::NotLatin1: return Refusal(kRefusedNotLatin1);
    case WireCheck::Separator: return Refusal(kRefusedSeparator);
    case WireCheck::NotUtf8: return Refusal(kRefusedNotUtf8);
  }
  return std::nullopt;
}

// Bytes a role tag adds to each field addressed to `destination`: 0xB1,
// the role and a blank.
std::size_t TagBytes(const std::string& destination) { return destination.empty() ? 0 : destination.size() + 2; }

// The refusal of texts of `length` characters where `room` fit.
std::optional<Request> TooLong(std::size_t length, std::size_t room) {
  if (length <= room) return std::nullopt;
  return Refusal(kRefusedTooLong + std::to_string(room) + " characters");
}
}  // namespace

std::size_t MaxGroupMessage() {
  const std::string header = cscw::BuildPeerFrame(9, INT32_MIN, "");
  return static_cast<std::size_t>(cscw::P2PProfile::Plugin().maxFrameBytes) - header.size();
}

std::string AtomText(const t_atom& atom) {
  // A symbol's name is taken whole: a text is refused when it is too long
  // for the network, never cut here.
  if (atom.a_type == A_SYM) return atom.a_w.w_sym && atom.a_w.w_sym->s_name ? atom.a_w.w_sym->s_name : "";
  // A double printed with "%lf" has at most 309 digits before the point.
  std::vector<char> buffer(512, '\0');
  if (atom.a_type == A_LONG) std::snprintf(buffer.data(), buffer.size(), "%ld", atom.a_w.w_long);
  if (atom.a_type == A_FLOAT) std::snprintf(buffer.data(), buffer.size(), "%lf", atom.a_w.w_float);
  return buffer.data();
}

Request ReadAnything(const std::string& selector, long argc, const t_atom* argv, long inlet, const std::string& role) {
  Request r;
  if (argc < 2) {
    r.kind = Request::Kind::Post;
    r.text1 = "velto: too few arguments";
    return r;
  }
  if (argc > 2) {
    r.kind = Request::Kind::Post;
    r.text1 = "velto: too much arguments";
    return r;
  }
  if (inlet == 2) return Refusal("velto: wrong inlet for " + selector + " command");
  // A named role goes on the wire as it is stored: in Latin-1, without a
  // blank (the role tag ends at the first blank).
  r.destination = selector == "ALL" ? "" : selector == "SELF" ? role : selector;
  if (selector != "SELF" &&
      (ToWire(r.destination, &r.destination) != WireCheck::Ok || r.destination.find(' ') != std::string::npos))
    return Refusal("velto: role name '" + selector + "' is not valid");
  if (inlet == 1) {
    r.text1 = AtomText(argv[0]);
    if (r.text1 == kEmptyQuotes) return Request{};
    r.text2 = AtomText(argv[1]);
    if (r.text2 == kEmptyQuotes) r.text2.clear();
    // An empty first text would arrive as nothing.
    if (r.text1.empty()) return Refusal(kRefusedEmpty);
    if (auto refused = ToWireText(&r.text1)) return *refused;
    if (auto refused = ToWireText(&r.text2)) return *refused;
    // "EXT ", tagged text1, the separator, tagged text2.
    const std::size_t overhead = 4 + 1 + 2 * TagBytes(r.destination);
    if (auto refused = TooLong(r.text1.size() + r.text2.size(), MaxGroupMessage() - overhead)) return *refused;
    r.kind = Request::Kind::Message;
    return r;
  }
  if (argv[0].a_type != A_LONG) return Request{};
  r.text1 = AtomText(argv[1]);
  if (r.text1 == kEmptyQuotes) return Request{};
  if (r.text1.empty()) return Refusal(kRefusedEmpty);
  // A separator in the text would cut it and be read as its delay.
  if (auto refused = ToWireText(&r.text1)) return *refused;
  // "EXC ", the tagged text, the separator and the due time (at most 11
  // characters).
  const std::size_t overhead = 4 + TagBytes(r.destination) + 1 + 11;
  if (auto refused = TooLong(r.text1.size(), MaxGroupMessage() - overhead)) return *refused;
  long ms = argv[0].a_w.w_long;
  if (ms < 0) ms = 0;
  if (ms > kMaxDelayMs) return Refusal("velto: delay too long");
  r.delayUs = static_cast<int32_t>(ms * 1000);
  r.kind = Request::Kind::Command;
  return r;
}

Creation ReadCreation(long argc, const t_atom* argv) {
  Creation out;
  auto value = [&](long i) -> std::string {
    if (i >= argc) return {};
    const t_atom& a = argv[i];
    if (a.a_type == A_LONG && a.a_w.w_long == 0) return {};
    return AtomText(a);
  };
  auto without = [](std::string text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
  };
  for (long i = 0; i < argc; ++i) {
    if (argv[i].a_type != A_SYM || !argv[i].a_w.w_sym) continue;
    const std::string key = argv[i].a_w.w_sym->s_name;
    std::string* field = key == "@interface" ? &out.interfaceName
                         : key == "@user"    ? &out.user
                         : key == "@group"   ? &out.group
                         : key == "@role"    ? &out.role
                                             : nullptr;
    if (!field) continue;
    *field = value(i + 1);
    ++i;
  }
  out.user = without(out.user, "User Name: ");
  out.role = without(out.role, "Role: ");
  return out;
}

}  // namespace velto
