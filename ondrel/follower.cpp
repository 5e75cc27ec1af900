// Score-follower and navigation messages: the tree cursor, mode, target,
// magnification, paging, the current position and its queries.
#include <cmath>
#include <cstdlib>

#include "ondrel/messages.h"

namespace ondrel {
namespace {

// Turns the void* receiver that the runtime passes into the instance record; every handler in this
// file starts with it.
Ondrel* O(void* x) { return static_cast<Ondrel*>(x); }

// First letters of the move directions, in the order of their values.
constexpr char kMoves[] = "belrudionp";

// A setter of the current position: answer on outlet 0 with its result.
template <int (cadenzio::SMRInternalDecoder::*Set)(int)>
void Setter(void* self, long n, const char* selector, bool redraw) {
  // The decoder's setter runs through a member pointer, and its int result is the answer, not n.
  // Only Event and Note pass redraw as true, so a change of part, staff, measure or voice does not
  // request a repaint.
  Ondrel* x = O(self);
  const int r = (x->decoder->*Set)(ToInt(n));
  if (redraw) RequestRedraw(x);
  AnswerLongs(x->out_follow, selector, {r});
}

// A query with one number: answer on outlet 0.
void Query(void* self, const char* selector, long value) { AnswerLongs(O(self)->out_follow, selector, {value}); }

}  // namespace

void Mode(void* self, long n) {
  Ondrel* x = O(self);
  // Clamps to 0 ... 4: anything below 1 is 0 and anything above 3 is 4. For example, 7 gives 4, -2
  // gives 0 and 2 stays 2. Bidle uses modes 1 to 4 to choose the pointer shape.
  const long m = n < 1 ? 0 : n > 3 ? 4 : n;
  // Only a real change touches the decoder and requests a repaint. The answer goes out in every
  // case, so sending the current mode just reads it back.
  if (m != x->mode) {
    x->mode = m;
    x->decoder->Highlight(m != 0);
    RequestRedraw(x);
  }
  AnswerLongs(x->out_edit, "mode", {x->mode});
}

void Target(void* self, long n) {
  Ondrel* x = O(self);
  // Clamps to 0 ... 5: below 1 is 0 and above 4 is 5, so 9 gives 5. Cursor, Move and Click read
  // the result as the decoder's hit level.
  const long t = n < 1 ? 0 : n > 4 ? 5 : n;
  if (t != x->target) {
    x->target = t;
    RequestRedraw(x);
  }
  AnswerCursor(x);
  AnswerLongs(x->out_edit, "target", {x->target});
}

void Cursor(void* self, long a, long b, long c, long d, long e) {
  Ondrel* x = O(self);
  // The hit level is set from target before every cursor change, so a new Target takes effect at
  // the next cursor, move or click.
  x->decoder->SetHitLevel(ToInt(x->target));
  // The four trailing levels default to 0 when omitted. ToUnsigned turns a negative level into the
  // largest value, so "cursor -1" goes to the last position instead of wrapping.
  x->decoder->SetTreeCursor(ToUnsigned(a), ToUnsigned(b), ToUnsigned(c), ToUnsigned(d), ToUnsigned(e));
  RequestRedraw(x);
  AnswerCursor(x);
}

void Move(void* self, t_symbol* direction) {
  Ondrel* x = O(self);
  x->decoder->SetHitLevel(ToInt(x->target));
  // A null or empty direction gives 0, so the loop never runs. The cursor is still answered and a
  // repaint is still requested.
  const char first = direction && direction->s_name[0] ? direction->s_name[0] : 0;
  // The direction value is the index of the first letter in kMoves. For example, "up" gives 'u' at
  // index 4 and "left" gives 2. Only the first letter counts, so any word starting with 'l' also
  // moves left.
  for (int v = 0; first && kMoves[v]; ++v)
    if (kMoves[v] == first) {
      x->decoder->MoveTreeCursor(v);
      break;
    }
  AnswerCursor(x);
  RequestRedraw(x);
}

void Zoom(void* self, double factor) {
  Ondrel* x = O(self);
  // A NaN or negative factor returns before anything else, so the message asks for no repaint at
  // all.
  if (std::isnan(factor) || factor < 0) return;
  // Zero switches to automatic magnification. A positive factor switches automatic magnification
  // off and sets that factor, narrowed to float.
  if (factor == 0) {
    x->decoder->EnableAutoMagnification(true);
  } else {
    x->decoder->EnableAutoMagnification(false);
    x->decoder->SetMagnification(static_cast<float>(factor));
  }
  RequestRedraw(x);
}

// ------------------------------------------------------------ navigation

void GoTop(void* self) { Navigate(self, &cadenzio::SMRInternalDecoder::GoTop, "GoTop"); }
void GoBottom(void* self) { Navigate(self, &cadenzio::SMRInternalDecoder::GoBottom, "GoBottom"); }
void GoBackward(void* self) { Navigate(self, &cadenzio::SMRInternalDecoder::GoBackward, "GoBackward"); }
void GoForward(void* self) { Navigate(self, &cadenzio::SMRInternalDecoder::GoForward, "GoForward"); }

// The decoder call's int result is dropped, and the answer is the selector alone on outlet 1.
void Navigate(void* self, int (cadenzio::SMRInternalDecoder::*go)(), const char* selector) {
  Ondrel* x = O(self);
  (x->decoder->*go)();
  RequestRedraw(x);
  Answer(x->out_edit, selector);
}

void GotoMeasure(void* self, long n) {
  Ondrel* x = O(self);
  x->decoder->JumpToMeasure(ToInt(n));
  RequestRedraw(x);
  // The answer echoes n as received, not the measure the decoder actually reached.
  AnswerLongs(x->out_edit, "GotoMeasure", {n});
}

void GotoLabel(void* self, t_symbol* label) {
  Ondrel* x = O(self);
  x->decoder->JumpToLabel(label->s_name);
  RequestRedraw(x);
  t_atom a;
  atom_setsym(&a, label);
  Answer(x->out_edit, "GotoLabel", 1, &a);
}

void OneBar(void* self, long n) {
  Ondrel* x = O(self);
  // Acts only when the message arrives on inlet 4; on any other inlet it is silently ignored. The
  // answer is the flag as 0 or 1.
  if (Inlet(x) != 4) return;
  x->decoder->ShowOneBar(n != 0);
  RequestRedraw(x);
  AnswerLongs(x->out_edit, "Onebar", {n != 0 ? 1 : 0});
}

void FirstVisibleMeasure(void* self) {
  Ondrel* x = O(self);
  AnswerLongs(x->out_edit, "FirstVisibleMeasure", {x->decoder->GetFirstVisibleMeasure()});
}

void LastVisibleMeasure(void* self) {
  Ondrel* x = O(self);
  AnswerLongs(x->out_edit, "LastVisibleMeasure", {x->decoder->GetLastVisibleMeasure()});
}

void NumMeasures(void* self) {
  Ondrel* x = O(self);
  const long inlet = Inlet(x);
  // Chooses by inlet. Inlet 2 answers on outlet 1 with GetMeasureCount, and inlet 0 answers on
  // outlet 0 with GetMeasCount. The hint counts inlets from one, so "1 or 3" means inlets 0 and 2.
  if (inlet == 2)
    AnswerLongs(x->out_edit, "NumMeasures", {x->decoder->GetMeasureCount()});
  else if (inlet == 0)
    AnswerLongs(x->out_follow, "NumMeasures", {x->decoder->GetMeasCount()});
  else
    post("ONDREL: use inlet 1 or 3 for %s command", "NumMeasures");
}

// ------------------------------------------------------------ position setters

void Part(void* x, long n) { Setter<&cadenzio::SMRInternalDecoder::SetCurrentPart>(x, n, "Part", false); }
void Staff(void* x, long n) { Setter<&cadenzio::SMRInternalDecoder::SetCurrentStaff>(x, n, "Staff", false); }
void Measure(void* x, long n) { Setter<&cadenzio::SMRInternalDecoder::SetCurrentMeasure>(x, n, "Measure", false); }
void Voice(void* x, long n) { Setter<&cadenzio::SMRInternalDecoder::SetCurrentVoice>(x, n, "Voice", false); }
// Event and Note change what is highlighted in the score, and they are the only setters here that
// request a repaint.
void Event(void* x, long n) { Setter<&cadenzio::SMRInternalDecoder::SetCurrentEvent>(x, n, "Event", true); }
void Note(void* x, long n) { Setter<&cadenzio::SMRInternalDecoder::SetChordNote>(x, n, "Note", true); }

// ------------------------------------------------------------ queries

void NumParts(void* x) { Query(x, "NumParts", O(x)->decoder->GetPartCount()); }
void NumVoices(void* x) { Query(x, "NumVoices", O(x)->decoder->GetVoiceCount()); }
void NumStaves(void* x) { Query(x, "NumStaves", O(x)->decoder->GetStaffCount()); }
void NumEvents(void* x) { Query(x, "NumEvents", O(x)->decoder->GetEventCount()); }
void EventType(void* x) { Query(x, "EventType", O(x)->decoder->GetEventType()); }
void NumNotes(void* x) { Query(x, "NumNotes", O(x)->decoder->GetChordNoteCount()); }
void BarType(void* x) { Query(x, "BarType", O(x)->decoder->GetBarType()); }
// The false argument asks for the clef in force; ClefChange passes true. Key and KeyChange follow
// the same pattern.
void Clef(void* x) { Query(x, "Clef", O(x)->decoder->GetClef(false)); }
void ClefChange(void* x) { Query(x, "ClefChange", O(x)->decoder->GetClef(true)); }
void Key(void* x) { Query(x, "Key", O(x)->decoder->GetKey(false)); }
void KeyChange(void* x) { Query(x, "KeyChange", O(x)->decoder->GetKey(true)); }
// The flag goes out as exactly 1 or 0.
void IsTied(void* x) { Query(x, "IsTied", O(x)->decoder->isTied() ? 1 : 0); }

void PartName(void* self) {
  Ondrel* x = O(self);
  const char* name = x->decoder->GetPartName();
  // A null part name sends no answer at all.
  if (!name) return;
  t_atom a;
  atom_setsym(&a, gensym(name));
  Answer(x->out_follow, "PartName", 1, &a);
}

void Metro(void* self) {
  Ondrel* x = O(self);
  // Two numbers in one answer: the reference first, then the beats per minute.
  AnswerLongs(x->out_follow, "Metro", {x->decoder->GetMetroRef(), x->decoder->GetMetroBPM()});
}

void Label(void* self) {
  Ondrel* x = O(self);
  t_atom a;
  // TextSymbol turns a null label into the empty symbol, so Label always answers.
  atom_setsym(&a, TextSymbol(x->decoder->GetLabel()));
  Answer(x->out_follow, "Label", 1, &a);
}

void TimeSign(void* self) {
  Ondrel* x = O(self);
  AnswerLongs(x->out_follow, "TimeSign", {x->decoder->GetTimeNum(), x->decoder->GetTimeDen()});
}

void Height(void* self, long n) {
  Ondrel* x = O(self);
  // A nonzero n sets the height and repaints without answering. Zero, which is also the value when
  // the argument is missing, reads the height.
  if (n != 0) {
    x->decoder->SetHeight(ToInt(n));
    RequestRedraw(x);
    return;
  }
  AnswerLongs(x->out_follow, "Heigth", {x->decoder->GetHeight()});
}

void Duration(void* self, long n) {
  Ondrel* x = O(self);
  // A nonzero n sets the duration and answers with the setter's result. Zero or a missing argument
  // answers with the current duration.
  if (n != 0) {
    const int r = x->decoder->SetDuration(ToInt(n));
    RequestRedraw(x);
    AnswerLongs(x->out_follow, "Duration", {r});
    return;
  }
  AnswerLongs(x->out_follow, "Duration", {x->decoder->GetDuration()});
}

void Pitch(void* self) {
  Ondrel* x = O(self);
  // The caller owns the returned text and releases it with std::free below, even when it is empty
  // and nothing is answered.
  char* text = x->decoder->GetPitch();
  if (!text) return;
  if (text[0]) {
    // Only the second character is checked. A text such as "x y" goes out as "x_y".
    if (text[1] == ' ') text[1] = '_';
    t_atom a;
    atom_setsym(&a, gensym(text));
    Answer(x->out_follow, "Pitch", 1, &a);
  }
  std::free(text);
}

}  // namespace ondrel
