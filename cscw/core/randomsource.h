#pragma once
// A pseudo-random source of one layer stack: nickname proposals, stream
// uids and the 15-bit draws (0..32767) of the layers' algorithms.
//
// Each instance is seeded from the system's entropy source, the time, the
// process id, its own address and a process-wide counter, so instances
// built in the same second (in one process or in several) draw different
// values. Every draw holds the instance's mutex: any thread may draw.
#include <cstdint>
#include <mutex>
#include <random>

#include "cscw/core/threads.h"

namespace cscw {

class RandomSource {
 public:
  static constexpr int kMax15 = 32767;

  RandomSource();
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  // A value in 0..32767.
  int Next15();
  // A full 32-bit value.
  uint32_t Next32();
  // Draws the same values from now on for the same seed: a test that
  // replays a schedule gives each stack the same nicknames and ids.
  void Reseed(uint32_t seed);

 private:
  PlainMutex mutex_;
  std::mt19937 engine_ GUARDED_BY(mutex_);
};

}  // namespace cscw
