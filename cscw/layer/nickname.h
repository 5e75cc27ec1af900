#pragma once
// The nickname a cooperative layer proposes to its P2P layer: hexadecimal
// digits of products of random draws and the time, at most 30 characters.
#include <string>

#include "cscw/core/randomsource.h"

namespace cscw {

std::string RandomNickname(RandomSource& random);

}  // namespace cscw
