// The message handlers of the ondrel class, as the runtime calls them.
#pragma once

#include "ondrel/ondrel.h"

namespace ondrel {

// score follower, cursor and navigation (follower.cpp)
void Mode(void* x, long n);
void Target(void* x, long n);
void Cursor(void* x, long a, long b, long c, long d, long e);
void Move(void* x, t_symbol* direction);
void Zoom(void* x, double factor);
void Navigate(void* x, int (cadenzio::SMRInternalDecoder::*go)(), const char* selector);
void GoTop(void* x);
void GoBottom(void* x);
void GoBackward(void* x);
void GoForward(void* x);
void GotoMeasure(void* x, long n);
void GotoLabel(void* x, t_symbol* label);
void OneBar(void* x, long n);
void FirstVisibleMeasure(void* x);
void LastVisibleMeasure(void* x);
void NumMeasures(void* x);
void Part(void* x, long n);
void Staff(void* x, long n);
void Measure(void* x, long n);
void Voice(void* x, long n);
void Event(void* x, long n);
void Note(void* x, long n);
void NumParts(void* x);
void PartName(void* x);
void NumVoices(void* x);
void NumStaves(void* x);
void NumEvents(void* x);
void EventType(void* x);
void NumNotes(void* x);
void BarType(void* x);
void Metro(void* x);
void Label(void* x);
void TimeSign(void* x);
void Clef(void* x);
void Key(void* x);
void Height(void* x, long n);
void Duration(void* x, long n);
void Pitch(void* x);
void IsTied(void* x);
void ClefChange(void* x);
void KeyChange(void* x);

// editing service (editing.cpp)
void Subj(void* x, long n);
void Args(void* x, long a, long b, long c, long d);
void Exec(void* x);
void CommandOnExecute(void* x, t_symbol* s, long argc, t_atom* argv);
void ArgumentOnExecute(void* x, t_symbol* s, long argc, t_atom* argv);
void ExecuteCommand(void* x, t_symbol* text);
void AvailableCommands(void* x);
void AvailableViewTypes(void* x);
void AvailableLabels(void* x);
void AvailableLyrics(void* x);
void PartNames(void* x);
void PartShown(void* x, t_symbol* s, long argc, t_atom* argv);
void PartLyrics(void* x, t_symbol* s, long argc, t_atom* argv);
void Size(void* x, long w, long h);
void New(void* x, t_symbol* name);
void Load(void* x, t_symbol* file);
void Save(void* x, t_symbol* file);
void SMRdir(void* x);
void Color(void* x, long r, long g, long b);

// The net command of the stored command and arguments, for the cursor or,
// with at_point, for the box point (px, py); sent as "click" on outlet 1
// with the scheduler locked out. Nothing without a stored command.
void SendNetCommand(Ondrel* x, bool at_point, int px, int py);

// mouse and keys (input.cpp)
void Click(void* x, t_point pt, long modifiers);
void Bidle(void* x, t_point pt);
void Bidleout(void* x);
void KeyDown(void* x, long code);

}  // namespace ondrel
