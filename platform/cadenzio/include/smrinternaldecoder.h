#pragma once
// SMRInternalDecoder: the score decoder of an ondrel box.
//
// One decoder holds one score (a text file of our own ".smr" format, see
// platform/cadenzio/README.md), lays it out and renders the current view
// into an RGB buffer, keeps a five-level tree cursor, answers queries about
// the current position and carries out editing commands that travel between
// decoders as "net commands".
//
// Ownership and life cycle: the box that makes a decoder owns it and deletes
// it. The constructor starts an empty score named after its last argument;
// LoadSMR / NewSMR replace the score. Nothing here starts a thread; every
// call runs on the caller's thread and no call throws.
//
// Buffer and text rules (what callers may rely on):
// - Decode(buffer, w, h) writes exactly w * h * 3 bytes (red, green, blue;
//   rows from the top) into a buffer that the caller owns. The view takes
//   the size w x h from then on.
// - Text results (const char*) are borrowed: they stay valid until the next
//   call on the same decoder. The one exception is GetPitch, whose result
//   the caller releases with free() (the decoder allocates it with malloc).
// - Only GetPartName, GetPartLyrics and GetAvailableLyrics return null.
//   GetAvailableCommands, GetAvailableViewTypes, GetAvailableLyrics and
//   GetPartLyrics return arrays of texts ended by a null entry.
// - Text arguments (file names, labels, commands, lyric arrays, argument
//   texts) are read only during the call; null text arguments are taken as
//   empty texts.
// - CreateNetCommand / CreateNetCommandFromCursor write two NUL-ended texts
//   of at most kNetTextMax characters into the caller's two buffers of
//   kNetBufferSize bytes and return true; on false both buffers hold the
//   empty text.
//
// Positions: every index (part, staff, measure, voice, event, chord note,
// label, lyric line) counts from 0. Integer results of file operations are
// SMRResult values. Setters of the current position return the index now
// current, or kSMRErrRange when the index does not exist (nothing changes).
//
// The score folder: the environment variable CADENZIO_SCORES when it is set
// and not empty, else the repository's platform/cadenzio/scores (the samples).
// File names given to LoadSMR / SaveAsSMR / NewSMR are plain names inside
// that folder: empty, ".", "..", a name starting with '.', a name holding
// '/' or '\\' or a control character, or longer than 200 bytes is refused
// with kSMRErrName. A name without ".smr" at its end gets it appended.
#include <cstdint>
#include <memory>
#include <string>

namespace cadenzio {

// Results of file operations (and of the few other calls that can fail).
enum SMRResult : int {
  kSMROk = 0,
  kSMRErrName = -1,    // not a plain file name inside the score folder
  kSMRErrIO = -2,      // could not read or write the file
  kSMRErrFormat = -3,  // the file is not a valid score (the old score stays)
  kSMRErrRange = -4,   // index outside the score
  kSMRErrNoFile = -5,  // SaveSMR without a file name
  // New / Load: the score is there, but a font that draws it is missing or
  // unreadable, so the view leaves out what that font draws.
  kSMRErrFont = -6,
};

// Moves of the tree cursor (MoveTreeCursor). They act on the cursor level
// chosen with SetHitLevel (1 part ... 5 event; level 0 moves nothing):
//   begin / end:  first / last index at that level within its parent;
//   left / right: previous / next index within its parent (stops at the ends);
//   up / down:    previous / next staff across parts (deeper levels kept
//                 where they exist in the new staff, else clamped);
//   in / out:     one level deeper (down to 5) / shallower (up to 1); "in"
//                 starts the new level at its first index;
//   next / prev:  next / previous position at that level in reading order,
//                 crossing into the neighbouring parent (e.g. the first event
//                 of the next measure after the last event of this one).
enum treecurpos : int {
  TCP_BEGIN = 0,
  TCP_END = 1,
  TCP_LEFT = 2,
  TCP_RIGHT = 3,
  TCP_UP = 4,
  TCP_DOWN = 5,
  TCP_IN = 6,
  TCP_OUT = 7,
  TCP_NEXT = 8,
  TCP_PREV = 9,
};

// Cursor levels (SetHitLevel and the indices of Get/SetTreeCursor).
enum SMRLevel : int {
  kLevelNone = 0,  // the cursor points at nothing; Hit hits nothing
  kLevelPart = 1,
  kLevelStaff = 2,
  kLevelMeasure = 3,
  kLevelVoice = 4,
  kLevelEvent = 5,
};

// GetEventType.
enum SMREventType : int { kEventNone = 0, kEventNote = 1, kEventChord = 2, kEventRest = 3 };

// GetBarType: the bar line that ends the current measure.
enum SMRBarType : int {
  kBarSingle = 0,
  kBarDouble = 1,
  kBarFinal = 2,
  kBarRepeatStart = 3,
  kBarRepeatEnd = 4,
};

// GetClef. GetClef(true) gives kClefNone when the measure does not change clef.
enum SMRClef : int { kClefNone = 0, kClefTreble = 1, kClefBass = 2, kClefAlto = 3 };

// GetKey gives sharps (positive) or flats (negative), -7 ... 7; GetKey(true)
// gives kKeyNoChange when the current measure does not change the key.
constexpr int kKeyNoChange = 99;

// Durations are in units: a quarter note is 16 units, a whole note 64, the
// shortest note (a sixty-fourth) 1.
constexpr int kUnitsPerQuarter = 16;

class SMRInternalDecoder {
 public:
  static constexpr int kNetBufferSize = 1024;
  static constexpr int kNetTextMax = kNetBufferSize - 1;
  // Magnification bounds: SetMagnification clamps into them, so the laid-out
  // score never needs more than a fixed amount of memory.
  static constexpr float kMinMagnification = 0.25f;
  static constexpr float kMaxMagnification = 4.0f;

  // `flags` is reserved (pass 0); `name` names the empty score ("untitled"
  // makes the file name "untitled.smr" for SaveSMR).
  SMRInternalDecoder(int width, int height, int flags, const char* name);
  ~SMRInternalDecoder();
  SMRInternalDecoder(const SMRInternalDecoder&) = delete;
  SMRInternalDecoder& operator=(const SMRInternalDecoder&) = delete;

  // --- rendering ---
  // Renders the view into `buffer` (see the buffer rules above). False, and
  // nothing written, for a null buffer or a size below 1 x 1 or above
  // 8192 x 8192.
  bool Decode(unsigned char* buffer, int width, int height);
  // True when the view changed since the last Decode (true before the first).
  bool IsUpdated() const;
  // Shows (true) or hides the cursor highlight; hidden at construction.
  void Highlight(bool on);
  // Colour of the notes, rests, stems and ties (black at construction).
  void SetColor(unsigned char red, unsigned char green, unsigned char blue);
  // Fixed magnification, clamped to the bounds above (1.0 at construction).
  void SetMagnification(float factor);
  // The magnification in use (the automatic one while that is on).
  float GetMagnification() const;
  // Automatic magnification: the largest step of 0.5, 0.75, 1, 1.25, 1.5, 2
  // at which one system of the shown staves fits the view height.
  void EnableAutoMagnification(bool on);

  // --- view position ---
  int GoTop();                         // first page; returns the first visible measure
  int GoBottom();                      // last page
  int GoBackward();                    // previous page
  int GoForward();                     // next page
  int JumpToMeasure(int measure);      // that measure first; kSMRErrRange if none
  int JumpToLabel(const char* label);  // the first measure with that label
  void ShowOneBar(bool on);            // one measure across the whole view
  int GetFirstVisibleMeasure();
  int GetLastVisibleMeasure();
  int GetMeasureCount() const;  // measures of the score (its longest staff)
  int GetMeasCount() const;     // measures of the current staff

  // --- tree cursor ---
  void SetHitLevel(int level);  // 0 ... 5 (SMRLevel), clamped
  // Sets the five levels, each clamped into the score; true when no level
  // had to be clamped.
  bool SetTreeCursor(unsigned part, unsigned staff, unsigned measure, unsigned voice, unsigned event);
  void GetTreeCursor(unsigned& part, unsigned& staff, unsigned& measure, unsigned& voice, unsigned& event) const;
  // One of the treecurpos values; true when the cursor moved.
  bool MoveTreeCursor(int move);
  // A point of the view (pixels from its top-left corner): moves the cursor
  // to what lies there, down to the hit level, and starts a drag there.
  // False (cursor unchanged) when nothing lies there or the level is 0.
  bool Hit(int x, int y);
  // Drag offsets from the hit point, vertical positive upwards; the dragged
  // note is drawn moved by whole staff steps. EndDrag ends the drag and keeps
  // the vertical offset for the next CreateNetCommand.
  void Drag(int dx, int dy);
  void EndDrag(int dx, int dy);

  // --- current position (score follower) ---
  int SetCurrentPart(int part);
  int SetCurrentStaff(int staff);
  int SetCurrentMeasure(int measure);
  int SetCurrentVoice(int voice);
  int SetCurrentEvent(int event);
  int SetChordNote(int note);

  // --- queries about the current position ---
  int GetPartCount() const;
  // Name of part `part` (-1: the current part); null for no such part or a
  // part without a name.
  const char* GetPartName(int part = -1);
  int GetStaffCount() const;      // staves of the current part
  int GetVoiceCount() const;      // voices of the current measure
  int GetEventCount() const;      // events of the current voice
  int GetEventType() const;       // SMREventType
  int GetChordNoteCount() const;  // notes of the current event (0: rest)
  int GetBarType() const;         // SMRBarType
  int GetMetroRef() const;        // metronome reference duration in units
  int GetMetroBPM() const;        // metronome beats per minute
  const char* GetLabel();         // label of the current measure, or ""
  int GetTimeNum() const;         // time signature in force
  int GetTimeDen() const;
  int GetClef(bool change) const;  // SMRClef
  int GetKey(bool change) const;
  bool isTied() const;  // current note tied to the next one
  // Height: the current note's pitch as a MIDI number (60 is middle C);
  // 0 for a rest or no event. SetHeight returns the new height or an error.
  int GetHeight() const;
  int SetHeight(int height);
  // Duration of the current event in units; SetDuration takes 1 ... 256.
  int GetDuration() const;
  int SetDuration(int duration);
  // Pitch text of the current note: letter, accidental ('#', 'b' or a blank)
  // and octave, e.g. "C 4", "F#5"; "" for a rest. Release with free().
  char* GetPitch() const;

  // --- labels, parts and lyrics ---
  int GetLabelCount();
  const char* GetLabelName(int index);  // "" for no such label
  const char* const* GetAvailableCommands();
  const char* const* GetAvailableViewTypes();
  // Names of the lyric lines of the score; null when it has none.
  const char* const* GetAvailableLyrics();
  // For each part the shown lyric line ("" for none); null with no parts.
  const char* const* GetPartLyrics();
  // One text per part from the first, ended by null; a text that names no
  // lyric line of the score shows none. Returns the number of parts set.
  int SetPartLyrics(const char* const* lyrics);
  // Shows the listed parts in that order (unknown numbers skipped); with
  // `add` the listed parts are added to the shown ones. An empty list shows
  // every part. Returns the number of parts shown.
  int ShowParts(const int* parts, int count, bool add);

  // --- editing commands ---
  // Builds the command `command` with its argument texts for the cursor
  // position (or, for CreateNetCommand, for the point x, y of the view, as
  // Hit would find it), carries it out here and writes the command text
  // (out1) and the text that undoes it (out2). Both texts are accepted by
  // DoNetCommand of any decoder that holds the same score, so decoders that
  // apply the same texts in the same order stay identical.
  bool CreateNetCommand(const char* command, int x, int y, int argc, const char* const* argv, char* out1, char* out2);
  bool CreateNetCommandFromCursor(const char* command, int argc, const char* const* argv, char* out1, char* out2);
  // Carries out a command text; false (score unchanged) for a text that is
  // malformed or does not fit the score.
  bool DoNetCommand(const char* text);

  // --- files ---
  int NewSMR(const char* name, int flags);   // empty score; flags reserved
  int LoadSMR(const char* file, int flags);  // flags reserved
  int SaveSMR();                             // to the file of the last New/Load/SaveAs
  int SaveAsSMR(const char* file);
  // The score folder with '\\' in place of '/'.
  const char* GetSMRDir();
  // Why the last NewSMR / LoadSMR / SaveSMR / SaveAsSMR did not give kSMROk
  // (which font is missing and how to get it, for kSMRErrFont); "" after
  // one that did.
  const char* GetFileError();

  // The score as the text that SaveSMR writes (for comparing decoders).
  std::string ScoreText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cadenzio
