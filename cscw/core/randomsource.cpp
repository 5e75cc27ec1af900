/*
 * Each instance seeds its own Mersenne Twister from a seed sequence of eight 32-bit words, and
 * every draw or reseed takes the instance mutex. Next15 masks the engine output, Next32 returns it
 * whole, and Reseed replaces the mixed seed with a single value so the same draws repeat.
 */
#include "cscw/core/randomsource.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace cscw {

namespace {
// Shared by every instance; fetch_add hands each construction a distinct value, even when
// constructions run concurrently.
std::atomic<uint64_t> g_instances{0};

// std::random_device may throw when the platform has no entropy source, so the catch turns that
// into 0.
uint32_t Entropy() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    return 0;  // no entropy device: the other seed parts still differ
  }
}
}  // namespace

RandomSource::RandomSource() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const auto self = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  // The first instance gets 1, the second 2, and so on.
  const uint64_t count = g_instances.fetch_add(1) + 1;
  // Each 64-bit value is split into low and high halves so that both halves feed the mix.
  std::seed_seq seed{Entropy(),
                     Entropy(),
                     static_cast<uint32_t>(nanos),
                     static_cast<uint32_t>(nanos >> 32),
                     static_cast<uint32_t>(::getpid()),
                     static_cast<uint32_t>(self),
                     static_cast<uint32_t>(self >> 32),
                     static_cast<uint32_t>(count)};
  engine_.seed(seed);
}

int RandomSource::Next15() {
  PlainLock hold(mutex_);
  // Keeps the low 15 bits: 0x12345678 & 0x7FFF = 0x5678 = 22136.
  return static_cast<int>(engine_() & 0x7FFFu);
}

uint32_t RandomSource::Next32() {
  PlainLock hold(mutex_);
  return static_cast<uint32_t>(engine_());
}

void RandomSource::Reseed(uint32_t seed) {
  PlainLock hold(mutex_);
  engine_.seed(seed);
}

}  // namespace cscw
