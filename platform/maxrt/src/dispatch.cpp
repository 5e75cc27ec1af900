// Calls methods through their exact C signature.
//
// A typed shape of n arguments, each long, double or t_symbol *, is a
// base-3 number; for every n up to MAXRT_MAX_TYPED_ARGS a table holds one
// caller per number, each casting the generic method back to the one
// function type that matches the registered argument types.
#include <utility>

#include "platform/maxrt/src/rt.h"

namespace maxrt::detail {
namespace {

// Maps a kind code to its C parameter type and to the ArgValue member it is read from. Only kLong,
// kFloat and kSym have specialisations, so any other digit stops compilation.
template <int K>
struct Kind;
template <>
struct Kind<kLong> {
  using T = long;
  static T Get(const ArgValue& v) { return v.l; }
};
template <>
struct Kind<kFloat> {
  using T = double;
  static T Get(const ArgValue& v) { return v.f; }
};
template <>
struct Kind<kSym> {
  using T = t_symbol*;
  static T Get(const ArgValue& v) { return v.s; }
};

// Returns base-3 digit i, least significant first. For 5, which is 1*3+2, Digit(5,0) is 2 and
// Digit(5,1) is 1.
constexpr int Digit(int code, std::size_t i) {
  for (; i > 0; --i) code /= 3;
  return code % 3;
}

// Gives the number of shapes with n typed arguments; Pow3(6) is 729.
constexpr std::size_t Pow3(std::size_t n) { return n == 0 ? 1 : 3 * Pow3(n - 1); }

using MethodCaller = void (*)(method, void*, const ArgValue*);
using NewCaller = void* (*)(method, const ArgValue*);

// Expands one parameter per index. Each parameter's type comes from that index's digit of Code,
// and each value from the matching ArgValue member. The method is then called through that exact
// function type.
template <int Code, std::size_t... I>
void CallMethod(method m, void* x, const ArgValue* v, std::index_sequence<I...>) {
  using Fn = void (*)(void*, typename Kind<Digit(Code, I)>::T...);
  reinterpret_cast<Fn>(m)(x, Kind<Digit(Code, I)>::Get(v[I])...);
}
template <std::size_t N, int Code>
void MethodN(method m, void* x, const ArgValue* v) {
  CallMethod<Code>(m, x, v, std::make_index_sequence<N>{});
}

template <int Code, std::size_t... I>
void* CallNew(method m, const ArgValue* v, std::index_sequence<I...>) {
  using Fn = void* (*)(typename Kind<Digit(Code, I)>::T...);
  return reinterpret_cast<Fn>(m)(Kind<Digit(Code, I)>::Get(v[I])...);
}
// With N of 0 the pack is empty and v is never read, so the cast to void silences the
// unused-parameter warning.
template <std::size_t N, int Code>
void* NewN(method m, const ArgValue* v) {
  (void)v;
  return CallNew<Code>(m, v, std::make_index_sequence<N>{});
}

// Entry C of the table calls with shape code C, so indexing by Shape::Code() picks the matching
// signature.
template <std::size_t N, std::size_t... C>
constexpr std::array<MethodCaller, sizeof...(C)> MethodTable(std::index_sequence<C...>) {
  return {&MethodN<N, static_cast<int>(C)>...};
}
template <std::size_t N, std::size_t... C>
constexpr std::array<NewCaller, sizeof...(C)> NewTable(std::index_sequence<C...>) {
  return {&NewN<N, static_cast<int>(C)>...};
}

// One table per argument count. Together, counts 0 to 6 hold 1+3+9+27+81+243+729 = 1093 callers,
// and there is the same number again for new functions.
template <std::size_t N>
constexpr auto kMethods = MethodTable<N>(std::make_index_sequence<Pow3(N)>{});
template <std::size_t N>
constexpr auto kNews = NewTable<N>(std::make_index_sequence<Pow3(N)>{});

static_assert(MAXRT_MAX_TYPED_ARGS == 6, "one table per count below");

// A count outside 0 to 6 gives nullptr. The code must be below 3^count, which Shape::Code keeps
// when every kind is one of the three specialised ones.
MethodCaller MethodFor(int count, int code) {
  switch (count) {
    case 0: return kMethods<0>[code];
    case 1: return kMethods<1>[code];
    case 2: return kMethods<2>[code];
    case 3: return kMethods<3>[code];
    case 4: return kMethods<4>[code];
    case 5: return kMethods<5>[code];
    case 6: return kMethods<6>[code];
  }
  return nullptr;
}

NewCaller NewFor(int count, int code) {
  switch (count) {
    case 0: return kNews<0>[code];
    case 1: return kNews<1>[code];
    case 2: return kNews<2>[code];
    case 3: return kNews<3>[code];
    case 4: return kNews<4>[code];
    case 5: return kNews<5>[code];
    case 6: return kNews<6>[code];
  }
  return nullptr;
}

}  // namespace

// kinds[0] becomes the least significant digit, matching Digit(code, 0). For two kinds a and b the
// loop gives b first, then b*3+a.
int Shape::Code() const {
  int code = 0;
  for (int i = count - 1; i >= 0; --i) code = code * 3 + kinds[i];
  return code;
}

// The shape is reset first, so a failure leaves no partial entries. A_GIMME or A_CANT is accepted
// only as the sole type. Any other type must map to a kind, and its DEF variant sets the optional
// flag. An empty list leaves a default shape with count 0.
bool MakeShape(const std::vector<int>& types, Shape* shape, std::string* err) {
  *shape = Shape{};
  if (!types.empty() && (types[0] == A_GIMME || types[0] == A_CANT)) {
    if (types.size() > 1) {
      *err = "A_GIMME and A_CANT stand alone";
      return false;
    }
    shape->form = types[0] == A_GIMME ? Shape::Form::Gimme : Shape::Form::Cant;
    return true;
  }
  for (int t : types) {
    if (shape->count == MAXRT_MAX_TYPED_ARGS) {
      *err = "more than " + std::to_string(MAXRT_MAX_TYPED_ARGS) + " typed arguments";
      return false;
    }
    ArgKind k;
    bool opt = false;
    switch (t) {
      case A_LONG: k = kLong; break;
      case A_FLOAT: k = kFloat; break;
      case A_SYM: k = kSym; break;
      case A_DEFLONG:
        k = kLong;
        opt = true;
        break;
      case A_DEFFLOAT:
        k = kFloat;
        opt = true;
        break;
      case A_DEFSYM:
        k = kSym;
        opt = true;
        break;
      default: *err = "argument type " + std::to_string(t) + " cannot be used here"; return false;
    }
    shape->kinds[shape->count] = k;
    shape->optional[shape->count] = opt;
    ++shape->count;
  }
  return true;
}

// A missing argument gets 0, 0.0 or the empty symbol; the optional flag is not consulted here. A
// float given for a long goes through AtomToLong and fails if that rejects it as out of range. A
// long given for a float is converted directly. Arguments beyond the shape only set *extra. For
// example, shape (long, sym) with args [3.0] converts the first through AtomToLong and gives the
// empty symbol for the second.
bool ConvertArgs(const Shape& shape, const std::vector<t_atom>& args, ArgValue* values, std::string* err, bool* extra) {
  *extra = args.size() > static_cast<std::size_t>(shape.count);
  for (int i = 0; i < shape.count; ++i) {
    ArgValue& v = values[i];
    const bool have = static_cast<std::size_t>(i) < args.size();
    const t_atom* a = have ? &args[i] : nullptr;
    switch (shape.kinds[i]) {
      case kLong:
        v.l = 0;
        if (!a) break;
        if (a->a_type == A_LONG)
          v.l = a->a_w.w_long;
        else if (a->a_type == A_FLOAT) {
          if (!AtomToLong(*a, &v.l)) {
            *err = "argument " + std::to_string(i + 1) + " is out of range";
            return false;
          }
        } else {
          *err = "argument " + std::to_string(i + 1) + " must be a number";
          return false;
        }
        break;
      case kFloat:
        v.f = 0;
        if (!a) break;
        if (a->a_type == A_FLOAT)
          v.f = a->a_w.w_float;
        else if (a->a_type == A_LONG)
          v.f = static_cast<double>(a->a_w.w_long);
        else {
          *err = "argument " + std::to_string(i + 1) + " must be a number";
          return false;
        }
        break;
      case kSym:
        v.s = gensym("");
        if (!a) break;
        if (a->a_type == A_SYM && a->a_w.w_sym)
          v.s = a->a_w.w_sym;
        else {
          *err = "argument " + std::to_string(i + 1) + " must be a symbol";
          return false;
        }
        break;
    }
  }
  return true;
}

// Only for Typed shapes. values must hold shape.count entries filled in by ConvertArgs.
void InvokeMethod(const Shape& shape, method fn, void* x, const ArgValue* values) {
  MethodFor(shape.count, shape.Code())(fn, x, values);
}

// Gimme methods receive the object, the selector and the atoms unchanged.
void InvokeGimme(method fn, void* x, t_symbol* sel, long argc, t_atom* argv) {
  using Fn = void (*)(void*, t_symbol*, long, t_atom*);
  reinterpret_cast<Fn>(fn)(x, sel, argc, argv);
}

void* InvokeNew(const Shape& shape, method fn, const ArgValue* values) {
  return NewFor(shape.count, shape.Code())(fn, values);
}

// A Gimme new function receives the class name as its selector.
void* InvokeNewGimme(method fn, t_symbol* name, long argc, t_atom* argv) {
  using Fn = void* (*)(t_symbol*, long, t_atom*);
  return reinterpret_cast<Fn>(fn)(name, argc, argv);
}

}  // namespace maxrt::detail
