// Answers on the outlets: selectors with longs, symbols and the cursor.
#include <climits>
#include <vector>

#include "ondrel/ondrel.h"

namespace ondrel {

void Answer(t_outlet* o, const char* selector, long argc, t_atom* argv) {
  outlet_anything(o, gensym(selector), argc, argv);
}

void AnswerLongs(t_outlet* o, const char* selector, std::initializer_list<long> values) {
  std::vector<t_atom> a(values.size());
  size_t i = 0;
  for (long v : values) atom_setlong(&a[i++], v);
  Answer(o, selector, static_cast<long>(a.size()), a.data());
}

void AnswerCursor(Ondrel* x) {
  unsigned p = 0, s = 0, m = 0, v = 0, e = 0;
  x->decoder->GetTreeCursor(p, s, m, v, e);
  AnswerLongs(x->out_follow, "cursor", {long(p), long(s), long(m), long(v), long(e)});
}

int ToInt(long v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v); }

unsigned ToUnsigned(long v) {
  if (v < 0) return UINT_MAX;  // as the unsigned reading of a negative number always gave
  return static_cast<unsigned long>(v) > UINT_MAX ? UINT_MAX : static_cast<unsigned>(v);
}

t_symbol* TextSymbol(const char* text) { return gensym(text ? text : ""); }

}  // namespace ondrel
