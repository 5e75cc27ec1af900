#include "input.h"

#include <cstdio>
#include <vector>

namespace velto {

namespace {
const std::string kEmptyQuotes = "\"\"";
}

std::string AtomText(const t_atom& atom) {
  // Sized buffer: a long symbol is cut, never overrun.
  std::vector<char> buffer(65536, '\0');
  switch (atom.a_type) {
    case A_LONG:
      std::snprintf(buffer.data(), buffer.size(), "%ld", atom.a_w.w_long);
      break;
    case A_FLOAT:
      std::snprintf(buffer.data(), buffer.size(), "%lf", atom.a_w.w_float);
      break;
    case A_SYM:
      if (atom.a_w.w_sym && atom.a_w.w_sym->s_name)
        std::snprintf(buffer.data(), buffer.size(), "%s", atom.a_w.w_sym->s_name);
      break;
    default:
      break;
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
  r.destination = selector == "ALL" ? "" : selector == "SELF" ? role : selector;
  if (inlet == 2) {
    r.kind = Request::Kind::Post;
    r.text1 = "velto: wrong inlet for " + selector + " command";
    r.destination.clear();
    return r;
  }
  if (inlet == 1) {
    r.text1 = AtomText(argv[0]);
    if (r.text1 == kEmptyQuotes) return Request{};
    r.text2 = AtomText(argv[1]);
    if (r.text2 == kEmptyQuotes) r.text2.clear();
    r.kind = Request::Kind::Message;
    return r;
  }
  if (argv[0].a_type != A_LONG) return Request{};
  r.text1 = AtomText(argv[1]);
  if (r.text1 == kEmptyQuotes) return Request{};
  long ms = argv[0].a_w.w_long;
  if (ms < 0) ms = 0;
  if (ms > kMaxDelayMs) {
    r.kind = Request::Kind::Post;
    r.text1 = "velto: delay too long";
    r.destination.clear();
    return r;
  }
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
