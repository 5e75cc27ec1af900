#include "velto/input.h"

#include <cstdio>
#include <optional>
#include <vector>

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
  }
  return std::nullopt;
}
}  // namespace

std::string AtomText(const t_atom& atom) {
  // Sized buffer: a long symbol is cut, never overrun.
  std::vector<char> buffer(65536, '\0');
  switch (atom.a_type) {
    case A_LONG: std::snprintf(buffer.data(), buffer.size(), "%ld", atom.a_w.w_long); break;
    case A_FLOAT: std::snprintf(buffer.data(), buffer.size(), "%lf", atom.a_w.w_float); break;
    case A_SYM:
      if (atom.a_w.w_sym && atom.a_w.w_sym->s_name)
        std::snprintf(buffer.data(), buffer.size(), "%s", atom.a_w.w_sym->s_name);
      break;
    default: break;
  }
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
    r.kind = Request::Kind::Message;
    return r;
  }
  if (argv[0].a_type != A_LONG) return Request{};
  r.text1 = AtomText(argv[1]);
  if (r.text1 == kEmptyQuotes) return Request{};
  if (r.text1.empty()) return Refusal(kRefusedEmpty);
  // A separator in the text would cut it and be read as its delay.
  if (auto refused = ToWireText(&r.text1)) return *refused;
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
