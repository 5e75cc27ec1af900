// The mouse and the keys: click with its drag, the pointer shape, keys.
#include "ondrel/messages.h"

namespace ondrel {
namespace {

Ondrel* O(void* x) { return static_cast<Ondrel*>(x); }

constexpr double kZoomStep = 1.2;

// Called while the button is held and once more at release (button 0).
void DragStep(void* self, long h, long v, long button) {
  Ondrel* x = O(self);
  // The horizontal offset of the pointer from the click point, in box coordinates. With box left
  // 20, click.h 50 and h 90, dx is 20.
  const int dx = ToInt(h - x->box.b_rect.left - x->click.h);
  // The vertical offset is inverted, so upward movement is positive. With top 30, click.v 40 and v
  // 60, dy is -10.
  const int dy = ToInt(x->box.b_rect.top + x->click.v - v);
  x->decoder->Drag(dx, dy);
  // At release the last offsets are given to Drag and then again to EndDrag.
  if (!button) x->decoder->EndDrag(dx, dy);
  RequestRedraw(x);
}

}  // namespace

void Click(void* self, t_point pt, long) {
  Ondrel* x = O(self);
  x->click.h = static_cast<short>(pt.h - x->box.b_rect.left);
  x->click.v = static_cast<short>(pt.v - x->box.b_rect.top);
  x->decoder->SetHitLevel(ToInt(x->target));
  // A drag starts, and the net command is sent for the click point, only when the click hits
  // something at the current target level.
  if (x->decoder->Hit(x->click.h, x->click.v)) {
    wind_drag(DragStep, x, pt);
    SendNetCommand(x, true, x->click.h, x->click.v);
  }
  AnswerCursor(x);
  RequestRedraw(x);
}

void Bidle(void* self, t_point pt) {
  Ondrel* x = O(self);
  // Above or below the box the pointer becomes the arrow.
  if (pt.v < x->box.b_rect.top || pt.v > x->box.b_rect.bottom) {
    wind_setcursor(CURSOR_ARROW);
    return;
  }
  static const short kShapes[] = {0, 1, 4, 6, 5};  // by mode; mode 0 keeps the pointer
  // Mode 0 leaves the pointer shape as it is.
  if (x->mode >= 1 && x->mode <= 4) wind_setcursor(kShapes[x->mode]);
}

void Bidleout(void*) { wind_setcursor(CURSOR_ARROW); }

void KeyDown(void* self, long code) {
  Ondrel* x = O(self);
  // Only the low byte of the code is stored.
  x->last_key = static_cast<unsigned char>(code & 0xff);
  switch (code) {
    case 1: GoTop(x); break;
    case 4: GoBottom(x); break;
    case 11: GoBackward(x); break;
    case 12: GoForward(x); break;
    case 28: Move(x, gensym("left")); break;
    case 29: Move(x, gensym("right")); break;
    case 30: Move(x, gensym("up")); break;
    case 31: Move(x, gensym("down")); break;
    case 43: Move(x, gensym("in")); break;
    case 45: Move(x, gensym("out")); break;
    case 42: Zoom(x, x->decoder->GetMagnification() * kZoomStep); break;
    case 47: Zoom(x, x->decoder->GetMagnification() / kZoomStep); break;
    default: break;
  }
}

}  // namespace ondrel
