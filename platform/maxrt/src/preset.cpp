// Preset collection: what the objects of a patcher store in "_preset".
#include "platform/maxrt/src/rt.h"

namespace maxrt {

std::vector<std::vector<t_atom>> CollectPresets(t_patcher* p) {
  using namespace detail;
  MaxLock g(R().big);
  if (!p) return {};
  t_symbol* preset = gensym("_preset");
  void* before = preset->s_thing;
  binbuf buffer;
  preset->s_thing = &buffer;
  for (t_object* x : Objects(p)) {
    if (!IsLive(x)) continue;  // freed by an earlier one
    const Message* m = FindMessage(Rt(x)->cls, gensym("preset"));
    if (m && m->shape.form == Shape::Form::Typed && m->shape.count == 0) {
      std::string err;
      Send(x, 0, gensym("preset"), {}, &err);
    }
  }
  preset->s_thing = before;
  return buffer.messages;
}

}  // namespace maxrt
