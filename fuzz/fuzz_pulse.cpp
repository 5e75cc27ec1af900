// Pulses as the pulse receiver reads them: any datagram is classified
// without reading past it, and a pulse built from what was read reads back
// the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cscw/p2p/explorer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string nickname;
  const cscw::pulse::Kind kind = cscw::pulse::Parse(data, size, &nickname);
  if (kind == cscw::pulse::Kind::Unknown) return 0;
  if (size != cscw::pulse::kSize || nickname.size() > cscw::pulse::kNicknameSize) abort();
  const char* tag = kind == cscw::pulse::Kind::Sensing   ? cscw::pulse::kSensing
                    : kind == cscw::pulse::Kind::HereIam ? cscw::pulse::kHereIam
                                                         : cscw::pulse::kGoodbye;
  const auto again = cscw::pulse::Build(tag, 0, nickname);
  std::string second;
  if (cscw::pulse::Parse(again.data(), again.size(), &second) != kind || second != nickname) abort();
  return 0;
}
