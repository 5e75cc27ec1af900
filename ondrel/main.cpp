// The ondrel class: registration of its methods and its 68 messages.
#include "ondrel/messages.h"

namespace ondrel {

// setup fills this in, and OndrelNew creates instances from it.
t_class* g_class = nullptr;
// OndrelPreset returns early until this symbol exists and something is bound to it.
t_symbol* g_preset = nullptr;

}  // namespace ondrel

using namespace ondrel;

extern "C" MAXRT_EXPORT int main(void) {
  // Registers creation, freeing, palette creation and the instance size. A_GIMME passes the
  // creation atoms through as OndrelNew reads them: the patcher, left, top, width, height and
  // name.
  setup(&g_class, (method)OndrelNew, (method)OndrelFree, sizeof(Ondrel), (method)OndrelMenu, A_GIMME, 0);
  // "@" with a name renames the box; "@" alone posts the current name.
  addmess((method)OndrelRename, "@", A_DEFSYM, 0);
  addmess((method)Mode, "mode", A_LONG, 0);
  addmess((method)Target, "target", A_LONG, 0);
  // The A_CANT entries (key, bidle, bidleout, click, update, assist, psave) are called by the
  // runtime with native arguments, not by messages in a patch.
  addmess((method)KeyDown, "key", A_CANT, 0);
  addmess((method)Bidle, "bidle", A_CANT, 0);
  addmess((method)Bidleout, "bidleout", A_CANT, 0);
  addmess((method)Click, "click", A_CANT, 0);
  addmess((method)OndrelUpdate, "update", A_CANT, 0);
  addmess((method)OndrelAssist, "assist", A_CANT, 0);
  addmess((method)OndrelPsave, "psave", A_CANT, 0);
  addmess((method)OndrelPreset, "preset", 0);
  addmess((method)Subj, "subj", A_LONG, 0);
  // Up to four arguments; any that are omitted arrive as 0.
  addmess((method)Args, "args", A_LONG, A_DEFLONG, A_DEFLONG, A_DEFLONG, 0);
  addmess((method)Exec, "exec", 0);
  // The key handler also calls Zoom directly, so both routes share the same NaN and negative
  // check.
  addmess((method)Zoom, "Zoom", A_FLOAT, 0);
  addmess((method)CommandOnExecute, "CommandOnExecute", A_GIMME, 0);
  addmess((method)ArgumentOnExecute, "ArgumentOnExecute", A_GIMME, 0);
  addmess((method)ExecuteCommand, "ExecuteCommand", A_SYM, 0);
  addmess((method)AvailableCommands, "AvailableCommands", 0);
  addmess((method)AvailableViewTypes, "AvailableViewTypes", 0);
  addmess((method)AvailableLabels, "AvailableLabels", 0);
  addmess((method)AvailableLyrics, "AvailableLyrics", 0);
  addmess((method)PartNames, "PartNames", 0);
  addmess((method)PartShown, "PartShown", A_GIMME, 0);
  addmess((method)PartLyrics, "PartLyrics", A_GIMME, 0);
  addmess((method)Size, "Size", A_DEFLONG, A_DEFLONG, 0);
  addmess((method)FirstVisibleMeasure, "FirstVisibleMeasure", 0);
  addmess((method)LastVisibleMeasure, "LastVisibleMeasure", 0);
  addmess((method)NumMeasures, "NumMeasures", 0);
  // Registered for every inlet, but OneBar itself acts only on inlet 4.
  addmess((method)OneBar, "OneBar", A_LONG, 0);
  addmess((method)GoTop, "GoTop", 0);
  addmess((method)GoBottom, "GoBottom", 0);
  addmess((method)GoBackward, "GoBackward", 0);
  addmess((method)GoForward, "GoForward", 0);
  addmess((method)GotoMeasure, "GotoMeasure", A_LONG, 0);
  addmess((method)GotoLabel, "GotoLabel", A_SYM, 0);
  // The first cursor level is required; the other four default to 0.
  addmess((method)Cursor, "cursor", A_LONG, A_DEFLONG, A_DEFLONG, A_DEFLONG, A_DEFLONG, 0);
  addmess((method)Move, "move", A_SYM, 0);
  addmess((method)Part, "Part", A_LONG, 0);
  addmess((method)Staff, "Staff", A_LONG, 0);
  addmess((method)Measure, "Measure", A_LONG, 0);
  addmess((method)Voice, "Voice", A_LONG, 0);
  addmess((method)Event, "Event", A_LONG, 0);
  addmess((method)Note, "Note", A_LONG, 0);
  addmess((method)NumParts, "NumParts", 0);
  addmess((method)PartName, "PartName", 0);
  addmess((method)NumVoices, "NumVoices", 0);
  addmess((method)NumStaves, "NumStaves", 0);
  addmess((method)NumEvents, "NumEvents", 0);
  addmess((method)EventType, "EventType", 0);
  addmess((method)NumNotes, "NumNotes", 0);
  addmess((method)BarType, "BarType", 0);
  addmess((method)Metro, "Metro", 0);
  addmess((method)Label, "Label", 0);
  addmess((method)TimeSign, "TimeSign", 0);
  addmess((method)Clef, "Clef", 0);
  addmess((method)Key, "Key", 0);
  // With A_DEFLONG, a bare "Height" or "Duration" arrives as 0, which these handlers treat as a
  // query.
  addmess((method)Height, "Height", A_DEFLONG, 0);
  addmess((method)Duration, "Duration", A_DEFLONG, 0);
  addmess((method)Pitch, "Pitch", 0);
  addmess((method)IsTied, "IsTied", 0);
  addmess((method)ClefChange, "ClefChange", 0);
  addmess((method)KeyChange, "KeyChange", 0);
  addmess((method)New, "New", A_DEFSYM, 0);
  addmess((method)Load, "Load", A_SYM, 0);
  addmess((method)Save, "Save", A_DEFSYM, 0);
  addmess((method)SMRdir, "SMRdir", 0);
  addmess((method)Color, "Color", A_LONG, A_LONG, A_LONG, 0);
  // The module carries the three strings "inlet0", "inlet1" and "outlet0"
  // under this resource number; the runtime has no resources to copy.
  constexpr long kStringList = ('S' << 24) | ('T' << 16) | ('R' << 8) | '#';
  // The type code packs the four characters 'S', 'T', 'R', '#' one per byte, the first in the
  // highest byte.
  rescopy(kStringList, 10101);
  g_preset = gensym("_preset");
  // The posted version is the build date and time taken from the compiler macros.
  post("ondrel loaded. ver. %s, %s", __DATE__, __TIME__);
  return 0;
}
