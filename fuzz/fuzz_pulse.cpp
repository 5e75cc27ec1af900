// Pulses as the pulse receiver reads them: any datagram is classified
// without reading past it, and a pulse built from what was read reads back
// the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cscw/p2p/explorer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string nickname;
  const pulse::Kind kind = pulse::Parse(data, size, &nickname);
  if (kind == pulse::Kind::Unknown) return 0;
  if (size != pulse::kSize || nickname.size() > pulse::kNicknameSize) abort();
  const char* tag = kind == pulse::Kind::Sensing ? pulse::kSensing
                    : kind == pulse::Kind::HereIam ? pulse::kHereIam
                                                   : pulse::kGoodbye;
  const auto again = pulse::Build(tag, 0, nickname);
  std::string second;
  if (pulse::Parse(again.data(), again.size(), &second) != kind || second != nickname) abort();
  return 0;
}
