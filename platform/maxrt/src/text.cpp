// Atoms as text, atom buffers and save-line buffers.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/maxrt/src/rt.h"

namespace maxrt::detail {
namespace {

// Converts between atoms and their text form, and fills the C buffers built from atoms. NumberKind
// decides whether a word reads as an integer, another number or a symbol. WordAtom turns one word
// into an atom, SplitWords cuts raw text at blanks, and ParseWords also honours backslash escapes
// and stops at the first ';'. AtomToText writes atoms so that ParseWords gives the same atoms
// back, escaping number-shaped symbols and blanks. Atom buffers are single calloc blocks with
// their atoms stored inline; save-line buffers hold one atom vector per inserted line and check
// their magic before taking a line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 0: not a number, 1: an integer, 2: another number.
int NumberKind(const std::string& w) {
  // Accepts an optional '-', then digits, then an optional '.' with digits, then an optional
  // exponent that needs at least one digit of its own; anything left over makes the word a symbol.
  // For example, "60" gives 1, "-1.5e3" and "5." give 2, and "+5", "." and "1e" give 0.
  size_t i = 0, n = w.size();
  if (i < n && w[i] == '-') ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && IsDigit(w[i])) ++i, ++int_digits;
  bool dot = false, exp = false;
  if (i < n && w[i] == '.') {
    dot = true;
    ++i;
    while (i < n && IsDigit(w[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on one side of the dot or the other, so a lone "-" or "." stays a
  // symbol.
  if (int_digits + frac_digits == 0) return 0;
  if (i < n && (w[i] == 'e' || w[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (w[j] == '-' || w[j] == '+')) ++j;
    size_t exp_digits = 0;
    while (j < n && IsDigit(w[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return 0;
    exp = true;
    i = j;
  }
  if (i != n) return 0;
  return (dot || exp) ? 2 : 1;
}

}  // namespace

bool AtomToLong(const t_atom& a, long* out) {
  if (a.a_type == A_LONG) {
    *out = a.a_w.w_long;
    return true;
  }
  if (a.a_type != A_FLOAT) return false;
  const double f = a.a_w.w_float;
  // 2^63 is exact as a double; every double below it and at or above -2^63
  // truncates to a long.
  constexpr double kLimit = 9223372036854775808.0;
  // NaN and the infinities are refused, and so is -1e19, which lies below -2^63.
  if (!std::isfinite(f) || f >= kLimit || f < -kLimit) return false;
  *out = static_cast<long>(f);
  return true;
}

// Works like AtomToLong but never fails. An out-of-range float clamps, so 1e300 gives the long
// maximum. NaN and non-numbers give 0.
long SaturatedLong(const t_atom& a) {
  long v = 0;
  if (AtomToLong(a, &v)) return v;
  if (a.a_type != A_FLOAT || std::isnan(a.a_w.w_float)) return 0;
  return a.a_w.w_float > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
}

t_atom WordAtom(const std::string& w) {
  t_atom a;
  switch (NumberKind(w)) {
    case 1: {
      // strtol reports overflow only through errno, so errno is cleared first. A digit string too
      // long for a long, such as twenty nines, falls back to a float.
      errno = 0;
      long v = std::strtol(w.c_str(), nullptr, 10);
      if (errno != ERANGE) {
        atom_setlong(&a, v);
        return a;
      }
      atom_setfloat(&a, std::strtod(w.c_str(), nullptr));
      return a;
    }
    case 2: atom_setfloat(&a, std::strtod(w.c_str(), nullptr)); return a;
  }
  // Anything that is not number-shaped becomes an interned symbol, including words like "+5" or
  // "1e".
  atom_setsym(&a, gensym(w.c_str()));
  return a;
}

namespace {

// True for symbols that would otherwise read back as something else: number-shaped names, and '#'
// followed only by digits, such as "#1". A lone "#" and "#P" need no escape.
bool NeedsLeadingEscape(const std::string& s) {
  if (NumberKind(s)) return true;
  if (s.size() > 1 && s[0] == '#') {
    for (size_t i = 1; i < s.size(); ++i)
      if (!IsDigit(s[i])) return false;
    return true;
  }
  return false;
}

// Only argc - 1 atoms are added to the struct size. So argc 4 gives sizeof(t_atombuf) plus 3
// atoms, and argc 0 or 1 gives the bare struct.
size_t AtomBufBytes(long argc) {
  return sizeof(t_atombuf) + static_cast<size_t>(argc > 1 ? argc - 1 : 0) * sizeof(t_atom);
}

}  // namespace

// Splits at blanks only, with no escape or ';' handling. It stops at size or at the first NUL,
// whichever comes first, and a null text gives no atoms.
std::vector<t_atom> SplitWords(const char* text, size_t size) {
  std::vector<t_atom> out;
  if (!text) return out;
  size_t n = 0;
  while (n < size && text[n]) ++n;
  size_t i = 0;
  while (i < n) {
    while (i < n && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < n && !IsBlank(text[i])) ++i;
    if (i > start) out.push_back(WordAtom(std::string(text + start, i - start)));
  }
  return out;
}

// Reads words until the text runs out or an unescaped ';' appears; on ';' it sets *ended and puts
// everything after the ';' into *rest. A backslash makes the next character literal and marks the
// whole word as a symbol, so "\5" is the symbol 5. On failure, *out keeps the words read before
// the bad one.
bool ParseWords(const std::string& text, std::vector<Word>* out, std::string* err, bool* ended, std::string* rest) {
  out->clear();
  if (ended) *ended = false;
  if (rest) rest->clear();
  size_t i = 0, n = text.size();
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) return true;
    if (text[i] == ';') {
      if (ended) *ended = true;
      if (rest) *rest = text.substr(i + 1);
      return true;
    }
    std::string w;
    bool escaped = false;
    size_t raw_start = i;
    while (i < n && !IsBlank(text[i]) && text[i] != ';') {
      if (text[i] == '\\') {
        if (i + 1 >= n) {
          if (err) *err = "a '\\' ends the text";
          return false;
        }
        escaped = true;
        w += text[i + 1];
        i += 2;
      } else {
        w += text[i++];
      }
    }
    Word word;
    word.escaped = escaped;
    // Exactly the two raw characters "\-" stand for the empty symbol, matching what AtomToText
    // writes for it; "\-x" is the symbol "-x".
    if (escaped && i - raw_start == 2 && w == "-") {
      atom_setsym(&word.atom, gensym(""));
    } else if (escaped) {
      atom_setsym(&word.atom, gensym(w.c_str()));
    } else {
      word.atom = WordAtom(w);
      // A number beyond a double (1e999) has no text that reads back as it.
      if (word.atom.a_type == A_FLOAT && !std::isfinite(word.atom.a_w.w_float)) {
        if (err) *err = "number out of range: " + w;
        return false;
      }
    }
    out->push_back(word);
  }
}

}  // namespace maxrt::detail

using namespace maxrt::detail;

namespace maxrt {

// Wraps ParseWords and drops the escape flags. *rest is written only on success and is empty when
// no ';' was found. On failure *out stays empty, because the words collect in a local vector
// first.
bool ParseAtoms(const std::string& text, std::vector<t_atom>* out, std::string* err, std::string* rest) {
  std::vector<Word> words;
  bool ended = false;
  std::string tail;
  out->clear();
  if (!ParseWords(text, &words, err, &ended, &tail)) return false;
  for (const Word& w : words) out->push_back(w.atom);
  if (rest) *rest = tail;
  return true;
}

std::string AtomToText(const t_atom& a) {
  switch (a.a_type) {
    case A_LONG: return std::to_string(a.a_w.w_long);
    case A_FLOAT: {
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back to the same double.
      auto res = std::to_chars(buf, buf + sizeof buf, a.a_w.w_float);
      std::string s(buf, res.ptr);
      // A whole value like 3.0 comes out as "3", which would read back as a long, so a dot is
      // added. The 'e' check covers exponents and the 'n' check covers inf and nan.
      if (s.find_first_of(".en") == std::string::npos) s += ".";
      return s;
    }
    case A_SYM: {
      const std::string name = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
      // An empty or null symbol is written as "\-", which ParseWords turns back into the empty
      // symbol.
      if (name.empty()) return "\\-";
      std::string s;
      if (NeedsLeadingEscape(name)) s += '\\';
      for (char c : name) {
        // Blanks, ';' and backslashes are escaped so that the symbol stays one word and does not
        // end the message.
        if (IsBlank(c) || c == ';' || c == '\\') s += '\\';
        s += c;
      }
      return s;
    }
    default: return "\\-";
  }
}

std::string AtomsToText(const t_atom* argv, long argc) {
  std::string s;
  for (long i = 0; i < argc; ++i) {
    if (i) s += ' ';
    s += AtomToText(argv[i]);
  }
  return s;
}

// Returns a copy of the stored lines, so later inserts do not change it; a null buffer gives no
// lines.
std::vector<std::vector<t_atom>> BinbufMessages(t_binbuf* b) {
  if (!b) return {};
  return b->messages;
}

}  // namespace maxrt

extern "C" {

t_atombuf* atombuf_new(long argc, t_atom* argv) {
  // A negative count is treated as zero. With no argv, each atom becomes the long 0.
  if (argc < 0) argc = 0;
  auto* x = static_cast<t_atombuf*>(std::calloc(1, AtomBufBytes(argc)));
  if (!x) return nullptr;
  x->a_argc = argc;
  for (long i = 0; i < argc; ++i) {
    if (argv)
      x->a_argv[i] = argv[i];
    else
      atom_setlong(&x->a_argv[i], 0);
  }
  return x;
}

void atombuf_free(t_atombuf* x) { std::free(x); }

// The new buffer is built before the old one is freed, so if allocation fails *x keeps its old
// contents. A size of zero or less gives an empty buffer.
void atombuf_text(t_atombuf** x, const char* text, long size) {
  if (!x) return;
  std::vector<t_atom> atoms = SplitWords(text, size > 0 ? static_cast<size_t>(size) : 0);
  t_atombuf* fresh = atombuf_new(static_cast<long>(atoms.size()), atoms.data());
  if (!fresh) return;
  std::free(*x);
  *x = fresh;
}

t_binbuf* binbuf_new(void) { return new binbuf; }

void binbuf_free(t_binbuf* b) { delete b; }

// A symbol's bound thing may be any object: only a real buffer takes lines.
static bool IsBinbuf(const t_binbuf* b) { return b && b->magic == binbuf{}.magic; }

// Each format letter takes one vararg: 's' a symbol, 'l' a long, 'i' an int, 'f' a double (floats
// arrive promoted). The whole list becomes one line. An unknown letter reports an error and
// appends nothing, and a null symbol is stored as the empty symbol.
void binbuf_vinsert(t_binbuf* b, const char* fmt, ...) {
  if (!IsBinbuf(b) || !fmt) return;
  std::vector<t_atom> msg;
  va_list ap;
  va_start(ap, fmt);
  for (const char* p = fmt; *p; ++p) {
    t_atom a;
    switch (*p) {
      case 's': atom_setsym(&a, va_arg(ap, t_symbol*)); break;
      case 'l': atom_setlong(&a, va_arg(ap, long)); break;
      case 'i': atom_setlong(&a, va_arg(ap, int)); break;
      case 'f': atom_setfloat(&a, va_arg(ap, double)); break;
      default:
        va_end(ap);
        error("binbuf_vinsert: unknown format letter '%c'", *p);
        return;
    }
    if (a.a_type == A_SYM && !a.a_w.w_sym) a.a_w.w_sym = gensym("");
    msg.push_back(a);
  }
  va_end(ap);
  b->messages.push_back(std::move(msg));
}

// The symbol argument is ignored. An empty count or a null argv still appends an empty line.
void binbuf_insert(t_binbuf* b, t_symbol*, long argc, t_atom* argv) {
  if (!IsBinbuf(b)) return;
  std::vector<t_atom> msg;
  if (argc > 0 && argv) msg.assign(argv, argv + argc);
  b->messages.push_back(std::move(msg));
}

}  // extern "C"
