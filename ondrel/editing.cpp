// Editing-service messages: the stored command and its arguments, net
// commands, lists, shown parts and lyrics, the box size and score files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ondrel/messages.h"

namespace ondrel {
namespace {

Ondrel* O(void* x) { return static_cast<Ondrel*>(x); }

// The message counts inlets from one, so the inlet indices 2 and 3 checked below are the inlets it
// calls 3 and 4.
constexpr const char* kUseInlet34 = "ONDREL: use inlet 3 or 4 for %s command";

// The stored arguments as texts: "%ld" for longs, "%f" for floats, names.
std::vector<std::string> ArgumentTexts(Ondrel* x) {
  // A long 5 gives "5", a float 1.5 gives "1.500000", a symbol gives its name, and any other atom
  // type gives an empty text.
  std::vector<std::string> out;
  for (long i = 0; i < x->nargs; ++i) {
    const t_atom& a = x->args->a_argv[i];
    char buf[64];
    if (a.a_type == A_LONG)
      std::snprintf(buf, sizeof buf, "%ld", a.a_w.w_long);
    else if (a.a_type == A_FLOAT)
      std::snprintf(buf, sizeof buf, "%f", a.a_w.w_float);
    else
      buf[0] = 0;
    out.push_back(a.a_type == A_SYM ? a.a_w.w_sym->s_name : buf);
  }
  return out;
}

// A text array ended by null as symbols (at most kMaxListItems).
std::vector<t_atom> TextAtoms(const char* const* texts) {
  std::vector<t_atom> out;
  // A null array gives an empty list; otherwise the list stops at the first null entry or after
  // kMaxListItems entries.
  for (long i = 0; texts && texts[i] && i < kMaxListItems; ++i) {
    t_atom a;
    atom_setsym(&a, gensym(texts[i]));
    out.push_back(a);
  }
  return out;
}

void AnswerAtoms(t_outlet* o, const char* selector, std::vector<t_atom>& atoms) {
  // An empty list is sent as a null atom array with a count of zero.
  Answer(o, selector, static_cast<long>(atoms.size()), atoms.empty() ? nullptr : atoms.data());
}

void AnswerSymbol(t_outlet* o, const char* selector, t_symbol* s) {
  t_atom a;
  atom_setsym(&a, s);
  Answer(o, selector, 1, &a);
}

// Score files are plain names inside the score folder: no folder part, no
// leading '.', no control characters. Anything else is refused here with an
// error and answered as the decoder answers a bad name.
bool PlainFileName(const char* what, const char* file) {
  // "a.smr" passes. "", ".hidden", "../a", "dir/a", "dir\\a", a tab or the delete character are
  // refused. Bytes from 0x80 upward pass because of the unsigned comparison.
  bool plain = file[0] != 0 && file[0] != '.';
  for (const char* p = file; plain && *p; ++p)
    plain = *p != '/' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f;
  if (!plain) error("ondrel: %s: '%s' is not a plain file name in the score folder", what, file);
  return plain;
}

// A score that a missing font keeps from being drawn whole is told in the
// runtime window too: the answer alone is easy to miss, the box shows only
// staff lines.
void PostFontError(Ondrel* x, const char* what, int result) {
  // Only the font result is posted; every other result goes out only as the answer.
  if (result == cadenzio::kSMRErrFont) error("ondrel: %s: %s", what, x->decoder->GetFileError());
}

}  // namespace

// Subj and Args accept their messages and do nothing.
void Subj(void*, long) {}
void Args(void*, long, long, long, long) {}

void SendNetCommand(Ondrel* x, bool at_point, int px, int py) {
  if (!x->command) return;
  // The texts stay alive in this local vector for the whole call, because argv holds pointers into
  // them; argv ends with a null entry.
  const std::vector<std::string> texts = ArgumentTexts(x);
  std::vector<const char*> argv;
  for (const std::string& t : texts) argv.push_back(t.c_str());
  argv.push_back(nullptr);
  char out1[cadenzio::SMRInternalDecoder::kNetBufferSize] = {0};
  char out2[cadenzio::SMRInternalDecoder::kNetBufferSize] = {0};
  const int argc = static_cast<int>(texts.size());
  const bool made = at_point
                        ? x->decoder->CreateNetCommand(x->command->s_name, px, py, argc, argv.data(), out1, out2)
                        : x->decoder->CreateNetCommandFromCursor(x->command->s_name, argc, argv.data(), out1, out2);
  if (!made) return;
  // Each output is cut at kNetTextMax whatever the decoder wrote, so gensym always reads a
  // terminated text of bounded length.
  out1[cadenzio::SMRInternalDecoder::kNetTextMax] = 0;
  out2[cadenzio::SMRInternalDecoder::kNetTextMax] = 0;
  // Lockout is raised only while the click is sent and then set back to its earlier value rather
  // than cleared.
  const long before = lockout_set(1);
  t_atom a[2];
  atom_setsym(&a[0], gensym(out1));
  atom_setsym(&a[1], gensym(out2));
  Answer(x->out_edit, "click", 2, a);
  lockout_set(before);
}

// Exec builds the net command from the tree cursor rather than from a point.
void Exec(void* x) { SendNetCommand(O(x), false, 0, 0); }

void CommandOnExecute(void* self, t_symbol*, long argc, t_atom* argv) {
  Ondrel* x = O(self);
  const long inlet = Inlet(x);
  if (inlet == 3) {
    if (argc < 1) return;
    if (argv[0].a_type != A_SYM) {
      error("ondrel: CommandOnExecute takes a command name");
      return;
    }
    t_symbol* command = argv[0].a_w.w_sym;
    // Switching to a different command name drops the stored arguments; setting the same name
    // again, or the first name, keeps them.
    if (x->command && std::strcmp(x->command->s_name, command->s_name) != 0) x->nargs = 0;
    x->command = command;
    AnswerSymbol(x->out_edit, "CommandOnExecute", command);
  } else if (inlet == 2) {
    if (x->command) AnswerSymbol(x->out_edit, "CommandOnExecute", x->command);
  } else {
    post(kUseInlet34, "CommandOnExecute");
  }
}

void ArgumentOnExecute(void* self, t_symbol*, long argc, t_atom* argv) {
  Ondrel* x = O(self);
  const long inlet = Inlet(x);
  if (inlet == 3) {
    // An oversized list is refused whole and the stored arguments stay unchanged; an empty list
    // clears them and answers an empty list.
    if (argc > kMaxArgs) {
      post("ArgumentOnExecute: too much params");
      return;
    }
    for (long i = 0; i < argc; ++i) x->args->a_argv[i] = argv[i];
    x->nargs = argc;
    Answer(x->out_edit, "ArgumentOnExecute", x->nargs, x->nargs ? x->args->a_argv : nullptr);
  } else if (inlet == 2) {
    if (x->nargs > 0) Answer(x->out_edit, "ArgumentOnExecute", x->nargs, x->args->a_argv);
  } else {
    post(kUseInlet34, "ArgumentOnExecute");
  }
}

void ExecuteCommand(void* self, t_symbol* text) {
  Ondrel* x = O(self);
  // Texts longer than kNetTextMax never reach the decoder and are answered with 0; this is the
  // same limit SendNetCommand cuts its outputs to.
  if (std::strlen(text->s_name) > static_cast<size_t>(cadenzio::SMRInternalDecoder::kNetTextMax)) {
    error("ondrel: ExecuteCommand: a command text holds at most %d characters",
          cadenzio::SMRInternalDecoder::kNetTextMax);
    AnswerLongs(x->out_edit, "ExecuteCommand", {0});
    return;
  }
  // The box is redrawn only when the decoder accepts the command.
  if (x->decoder->DoNetCommand(text->s_name)) {
    RequestRedraw(x);
    AnswerLongs(x->out_edit, "ExecuteCommand", {1});
  } else {
    AnswerLongs(x->out_edit, "ExecuteCommand", {0});
  }
}

void AvailableCommands(void* self) {
  std::vector<t_atom> a = TextAtoms(O(self)->decoder->GetAvailableCommands());
  AnswerAtoms(O(self)->out_edit, "AvailableCommands", a);
}

void AvailableViewTypes(void* self) {
  std::vector<t_atom> a = TextAtoms(O(self)->decoder->GetAvailableViewTypes());
  AnswerAtoms(O(self)->out_edit, "AvailableViewTypes", a);
}

void AvailableLabels(void* self) {
  Ondrel* x = O(self);
  std::vector<t_atom> a;
  // A null label name becomes an empty symbol, and the list is capped at kMaxListItems.
  const int n = x->decoder->GetLabelCount();
  for (int i = 0; i < n && i < kMaxListItems; ++i) {
    a.emplace_back();
    atom_setsym(&a.back(), TextSymbol(x->decoder->GetLabelName(i)));
  }
  AnswerAtoms(x->out_edit, "AvailableLabels", a);
}

void AvailableLyrics(void* self) {
  Ondrel* x = O(self);
  const char* const* lyrics = x->decoder->GetAvailableLyrics();
  std::vector<t_atom> a;
  if (lyrics) {
    a = TextAtoms(lyrics);
  } else {
    // With no lyric list, one "\"\"" symbol per part is answered instead, up to kMaxListItems.
    const int parts = x->decoder->GetPartCount();
    for (int i = 0; i < parts && i < kMaxListItems; ++i) {
      a.emplace_back();
      atom_setsym(&a.back(), gensym("\"\""));
    }
  }
  AnswerAtoms(x->out_edit, "AvailableLyrics", a);
}

void PartNames(void* self) {
  Ondrel* x = O(self);
  const int parts = x->decoder->GetPartCount();
  // With no parts nothing is answered at all.
  if (parts <= 0) return;
  std::vector<t_atom> a;
  for (int i = 0; i < parts && i < kMaxListItems; ++i) {
    a.emplace_back();
    atom_setsym(&a.back(), TextSymbol(x->decoder->GetPartName(i)));
  }
  AnswerAtoms(x->out_edit, "PartNames", a);
}

void PartShown(void* self, t_symbol*, long argc, t_atom* argv) {
  Ondrel* x = O(self);
  std::vector<int> parts;
  std::vector<t_atom> echo;
  // Atoms other than longs are skipped and do not count toward the cap; a list "1 x 3" shows parts
  // 1 and 3 and echoes "1 3".
  for (long i = 0; i < argc && static_cast<long>(parts.size()) < kMaxListItems; ++i)
    if (argv[i].a_type == A_LONG) {
      parts.push_back(ToInt(argv[i].a_w.w_long));
      echo.push_back(argv[i]);
    }
  x->decoder->ShowParts(parts.data(), static_cast<int>(parts.size()), false);
  RequestRedraw(x);
  AnswerAtoms(x->out_edit, "PartShown", echo);
}

void PartLyrics(void* self, t_symbol*, long argc, t_atom* argv) {
  Ondrel* x = O(self);
  const long inlet = Inlet(x);
  if (inlet == 3) {
    if (argc < 1) {
      // An empty list is answered with no atoms and leaves the lyrics unchanged.
      Answer(x->out_edit, "PartLyrics");
      return;
    }
    const long n = argc < kMaxListItems ? argc : kMaxListItems;
    std::vector<const char*> texts;
    // Non-symbol atoms become a single space, and the list passed to the decoder ends with a null
    // entry; the answer echoes the first n atoms as received.
    for (long i = 0; i < n; ++i) texts.push_back(argv[i].a_type == A_SYM ? argv[i].a_w.w_sym->s_name : " ");
    texts.push_back(nullptr);
    x->decoder->SetPartLyrics(texts.data());
    RequestRedraw(x);
    Answer(x->out_edit, "PartLyrics", n, argv);
  } else if (inlet == 2) {
    std::vector<t_atom> a = TextAtoms(x->decoder->GetPartLyrics());
    AnswerAtoms(x->out_edit, "PartLyrics", a);
  } else {
    post(kUseInlet34, "PartLyrics");
  }
}

void Size(void* self, long w, long h) {
  Ondrel* x = O(self);
  const long inlet = Inlet(x);
  if (inlet == 3) {
    // Inlet index 3 resizes the box within the clamp and then answers the resulting size; index 2
    // only answers.
    box_size(&x->box, static_cast<short>(ClampWidth(w)), static_cast<short>(ClampHeight(h)));
    RequestRedraw(x);
  } else if (inlet != 2) {
    post("ONDREL: use inlet 3 or 4 for Size command");
    return;
  }
  const t_rect& r = x->box.b_rect;
  AnswerLongs(x->out_edit, "Size", {r.right - r.left, r.bottom - r.top});
}

void New(void* self, t_symbol* name) {
  Ondrel* x = O(self);
  // A null or empty name skips the check and passes "" to NewSMR.
  if (name && name->s_name[0] && !PlainFileName("New", name->s_name)) {
    AnswerLongs(x->out_edit, "New", {cadenzio::kSMRErrName});
    return;
  }
  const int r = x->decoder->NewSMR(name ? name->s_name : "", 0);
  // Unlike Load, a bad name from the decoder is posted too, along with the font error.
  if (r == cadenzio::kSMRErrFont || r == cadenzio::kSMRErrName)
    error("ondrel: %s: %s", "New", x->decoder->GetFileError());
  // Auto magnification is switched off after each attempt, whatever the result.
  x->decoder->EnableAutoMagnification(false);
  RequestRedraw(x);
  AnswerLongs(x->out_edit, "New", {r});
}

void Load(void* self, t_symbol* file) {
  Ondrel* x = O(self);
  if (!PlainFileName("Load", file->s_name)) {
    AnswerLongs(x->out_edit, "Load", {cadenzio::kSMRErrName});
    return;
  }
  const int r = x->decoder->LoadSMR(file->s_name, 0);
  PostFontError(x, "Load", r);
  x->decoder->EnableAutoMagnification(false);
  RequestRedraw(x);
  AnswerLongs(x->out_edit, "Load", {r});
}

void Save(void* self, t_symbol* file) {
  Ondrel* x = O(self);
  // Without a name the score is saved under its current name; a given name is checked first and
  // then used by SaveAsSMR.
  const bool named = file && file->s_name[0];
  if (named && !PlainFileName("Save", file->s_name)) {
    AnswerLongs(x->out_edit, "Save", {cadenzio::kSMRErrName});
    return;
  }
  const int r = named ? x->decoder->SaveAsSMR(file->s_name) : x->decoder->SaveSMR();
  AnswerLongs(x->out_edit, "Save", {r});
}

void SMRdir(void* self) {
  Ondrel* x = O(self);
  // A null folder answers an empty symbol, and backslashes become forward slashes, so "a\\b"
  // answers "a/b".
  std::string dir = x->decoder->GetSMRDir() ? x->decoder->GetSMRDir() : "";
  for (char& c : dir)
    if (c == '\\') c = '/';
  AnswerSymbol(x->out_edit, "SMRdir", gensym(dir.c_str()));
}

void Color(void* self, long r, long g, long b) {
  Ondrel* x = O(self);
  // Each component keeps only its low eight bits, so 256 gives 0 and -1 gives 255.
  x->decoder->SetColor(static_cast<unsigned char>(r & 0xff), static_cast<unsigned char>(g & 0xff),
                       static_cast<unsigned char>(b & 0xff));
  RequestRedraw(x);
}

}  // namespace ondrel
