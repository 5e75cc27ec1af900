#include "cscw/layer/nickname.h"

#include <cstdio>
#include <ctime>

namespace cscw {

std::string RandomNickname(RandomSource& random) {
  uint32_t r[10];
  for (auto& value : r) value = static_cast<uint32_t>(random.Next15());
  // 32-bit arithmetic with wrap-around, as unsigned to keep it defined.
  const auto t = static_cast<uint32_t>(static_cast<int32_t>(std::time(nullptr)));
  const uint32_t parts[6] = {
      r[0] * t + r[1] * t,  // A
      r[2] * r[3],          // B
      t + r[4],             // C
      t - r[5] * r[6],      // D
      r[7],                 // E
      r[8] * r[9] * t,      // F
  };
  std::string text;
  for (uint32_t part : parts) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(part));
    text += digits;
  }
  if (text.size() > 30) {
    const std::size_t room = text.size() - 30;
    std::size_t start = 0;
    // A fresh draw until the start fits; the first draws nearly always do.
    for (int tries = 0; tries < 1000; ++tries) {
      const auto s = static_cast<std::size_t>((random.Next15() * 13) / RandomSource::kMax15);
      if (s <= room) {
        start = s;
        break;
      }
    }
    text = text.substr(start, 30);
  }
  return text;
}

}  // namespace cscw
