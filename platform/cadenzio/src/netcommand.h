#pragma once
// Net commands: editing commands as texts that any decoder holding the same
// score can carry out. A user command ("pitch", "insert", ...) with its
// argument texts is resolved against the score into a command text with
// absolute values, plus the text that undoes it; applying the same texts in
// the same order keeps decoders identical.
//
// Command texts: "<op> <part> <staff> <measure> <voice> <event> [values]"
// with op one of replace, insert, delete, label, lyric (see the README).
#include <string>
#include <vector>

#include "platform/cadenzio/src/score.h"

namespace cadenzio {

// The user commands, ended by null.
extern const char* const kUserCommands[];

struct NetPosition {
  int part = 0, staff = 0, measure = 0, voice = 0, event = 0;
  int note = 0;   // chord note for pitch and tie
  int step = -1;  // staff step of a click (-1: none)
};

// Resolves `command` at `at`; false when the command is unknown, its
// arguments are wrong or the position does not fit it.
bool BuildNetCommand(const SMRScore& score, const std::string& command, const NetPosition& at,
                     const std::vector<std::string>& args, std::string* doText, std::string* undoText);
// Carries out a command text; false (score unchanged) when it is malformed
// or does not fit the score.
bool ApplyNetCommand(SMRScore* score, const std::string& text);

}  // namespace cadenzio
