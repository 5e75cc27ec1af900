// Score files of our decoder: any text is read or refused with a reason; a
// score that reads writes one canonical text that reads back to the same
// text; the decoder loads it from its score folder, draws it, and walks its
// tree cursor and pages without leaving the score.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cadenzio/include/smrinternaldecoder.h"
#include "platform/cadenzio/src/score.h"
#include "platform/cadenzio/src/scoretext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = [] {
    char tmpl[] = "/tmp/fuzz_score_XXXXXX";
    std::filesystem::path p = mkdtemp(tmpl);
    setenv("CADENZIO_SCORES", p.c_str(), 1);
    return p;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  cadenzio::SMRScore score;
  std::string error;
  if (!cadenzio::ParseScore(text, &score, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  const std::string canonical = cadenzio::WriteScore(score);
  cadenzio::SMRScore again;
  if (!cadenzio::ParseScore(canonical, &again, &error)) abort();
  if (cadenzio::WriteScore(again) != canonical) abort();

  {
    std::ofstream out(folder / "fuzz.smr", std::ios::binary | std::ios::trunc);
    out << text;
  }
  cadenzio::SMRInternalDecoder decoder(160, 120, 0, "fuzz");
  const int loaded = decoder.LoadSMR("fuzz.smr", 0);
  if (loaded < 0 && loaded != cadenzio::kSMRErrFont) abort();  // without a font the score is still taken
  if (decoder.ScoreText() != canonical) abort();
  std::vector<unsigned char> pixels(160 * 120 * 3);
  decoder.Decode(pixels.data(), 160, 120);
  decoder.SetHitLevel(5);
  for (int move = 0; move < 10; ++move) decoder.MoveTreeCursor(move);
  free(decoder.GetPitch());  // the caller owns the pitch text
  (void)decoder.GetPartName();
  decoder.GoForward();
  decoder.GoBottom();
  decoder.Decode(pixels.data(), 160, 120);
  return 0;
}
