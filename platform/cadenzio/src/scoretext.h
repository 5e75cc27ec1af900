#pragma once
// The ".smr" text format: reading a score from text and writing it back.
// WriteScore gives one canonical text per score, so two decoders that hold
// the same score write the same bytes. The format is in the README.
#include <string>

#include "platform/cadenzio/src/score.h"

namespace cadenzio {

// False with "line N: reason" in *error for a malformed text or one beyond
// the limits of score.h; *out is changed only on success.
bool ParseScore(const std::string& text, SMRScore* out, std::string* error);
std::string WriteScore(const SMRScore& score);

// A score of one unnamed part with one staff and one empty measure.
SMRScore EmptyScore();

}  // namespace cadenzio
