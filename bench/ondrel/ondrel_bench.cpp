// Repaints per second of an ondrel box of the largest size (1280 x 960)
// showing a full page of score (four parts of 64 measures of eighth notes,
// written to a temporary score folder), in two kinds:
//   unchanged: the runtime's update with no change of view (a copy of the
//              offscreen bitmap into the window, the label and the frame);
//   decoded:   a colour change before each update, so each one decodes the
//              page anew;
// beside a baseline measured in the same run: a plain copy of the same
// number of 32-bit pixels from one buffer to another.
//
// Then the largest score the format allows (256 staves, each two measures
// of 64 chords of eight notes): the time from a "Zoom" to the answer of
// "LastVisibleMeasure" and the repaint after it, at magnifications 0.25, 1,
// 4 and automatic, against the same on the page of four parts above.
//
//   bench_ondrel [repaints]     (defaults to 300)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/maxrt/include/maxrt_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kWidth = 1280, kHeight = 960;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool Send(t_object* x, long inlet, const std::string& text) {
  std::string err;
  if (!maxrt::SendText(x, inlet, text, &err)) {
    std::fprintf(stderr, "bench_ondrel: %s: %s\n", text.c_str(), err.c_str());
    return false;
  }
  return true;
}

// Four parts, each one staff of 64 measures of eight eighth notes.
void WriteScore(const std::filesystem::path& file) {
  static const char* const kNotes[] = {"c4", "d4", "e4", "f4", "g4", "a4", "b4", "c5"};
  std::ofstream out(file);
  out << "smr 1\ntitle Bench\nmetro 16 120\n";
  for (int part = 0; part < 4; ++part) {
    out << "part P" << part << "\nstaff\n";
    for (int m = 0; m < 64; ++m) {
      out << "measure" << (m == 0 ? " clef=treble time=4/4" : "") << "\nvoice";
      for (int n = 0; n < 8; ++n) out << " " << kNotes[(m + n + part) % 8] << ":8";
      out << "\n";
    }
  }
}

// The largest score: 32 parts of 8 staves, each staff two measures of 64
// chords of eight notes (a sixty-fourth each).
void WriteLargestScore(const std::filesystem::path& file) {
  std::ofstream out(file);
  out << "smr 1\ntitle Largest\n";
  for (int part = 0; part < 32; ++part) {
    out << "part P" << part << "\n";
    for (int staff = 0; staff < 8; ++staff) {
      out << "staff\n";
      for (int m = 0; m < 2; ++m) {
        out << "measure\nvoice";
        for (int n = 0; n < 64; ++n) out << " c4+d4+e4+f4+g4+a4+b4+c5:1";
        out << "\n";
      }
    }
  }
}

// Seconds from "Zoom" to the answer of "LastVisibleMeasure" and the
// repaint after it, for a loaded score.
double AnswerSeconds(t_object* x, const char* zoom) {
  const auto t = Clock::now();
  if (!Send(x, 0, std::string("Zoom ") + zoom) || !Send(x, 0, "LastVisibleMeasure")) return -1;
  maxrt::Update(x);
  return Seconds(t);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 300;
  if (count < 1) {
    std::fprintf(stderr, "usage: bench_ondrel [repaints]\n");
    return 2;
  }
  const std::filesystem::path scores = std::filesystem::temp_directory_path() /
                                       ("bench_ondrel_" + std::to_string(getpid()));
  std::filesystem::create_directories(scores);
  WriteScore(scores / "bench.smr");
  setenv("CADENZIO_SCORES", scores.c_str(), 1);
  maxrt::Reset(maxrt::ClockMode::Manual);
  maxrt::SetRecording(false);
  maxrt::AddSearchPath(ONDREL_EXTERNALS);
  t_patcher* p = maxrt::NewPatcher();
  std::string err;
  if (!maxrt::LoadPatch(p, "#P user ondrel 0 0 1280 960 bench;", "bench", {}, &err)) {
    std::fprintf(stderr, "bench_ondrel: %s\n", err.c_str());
    return 1;
  }
  t_object* x = maxrt::Objects(p)[0];
  maxrt::SetLocked(p, false);
  maxrt::SetBoxState(maxrt::AsBox(x), BOX_SELECTED, true);
  maxrt::OpenWindow(p, kWidth + 20, kHeight + 20);
  if (!Send(x, 4, "Load bench") || !Send(x, 4, "Zoom 1")) return 1;
  maxrt::RunDeferred();

  auto t = Clock::now();
  for (long i = 0; i < count; ++i) maxrt::Update(x);
  const double unchanged = count / Seconds(t);

  t = Clock::now();
  for (long i = 0; i < count; ++i) {
    Send(x, 4, i % 2 ? "Color 0 0 0" : "Color 0 0 1");
    maxrt::Update(x);
  }
  const double decoded = count / Seconds(t);
  maxrt::RunDeferred();

  std::vector<uint32_t> from(kWidth * kHeight, 0x123456), to(kWidth * kHeight);
  const long copies = count * 10;
  t = Clock::now();
  for (long i = 0; i < copies; ++i) {
    from[static_cast<size_t>(i) % from.size()] = static_cast<uint32_t>(i);
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
  }
  const double copy = copies / Seconds(t);
  if (to[0] == 0xffffffffu) std::printf("\n");  // keeps the copies

  std::printf("box %ld x %ld, %ld repaints of each kind\n", kWidth, kHeight, count);
  std::printf("plain copy of the pixels: %10.1f per second (baseline)\n", copy);
  std::printf("repaint, view unchanged:  %10.1f per second (%.3f x baseline)\n", unchanged, unchanged / copy);
  std::printf("repaint, page decoded:    %10.1f per second (%.3f x baseline)\n", decoded, decoded / copy);

  const char* const zooms[] = {"0.25", "1", "4", "0"};
  double sample[4], largest[4], worst = 0, worstRatio = 0;
  for (int i = 0; i < 4; ++i) sample[i] = AnswerSeconds(x, zooms[i]);
  WriteLargestScore(scores / "largest.smr");
  std::printf("largest score: %ju bytes\n", static_cast<uintmax_t>(std::filesystem::file_size(scores / "largest.smr")));
  if (!Send(x, 4, "Load largest")) return 1;
  for (int i = 0; i < 4; ++i) {
    largest[i] = AnswerSeconds(x, zooms[i]);
    worst = std::max(worst, largest[i]);
    worstRatio = std::max(worstRatio, largest[i] / sample[i]);
    std::printf("zoom %-4s to LastVisibleMeasure and repaint: largest %8.3f s, sample %8.4f s (%.0f x baseline)\n",
                zooms[i], largest[i], sample[i], largest[i] / sample[i]);
  }
  std::printf(
      "RESULT\tondrel: largest score, zoom to answer and repaint, worst magnification, against the sample "
      "page\t%.2f s\t%.3f s\t%.0fx\t10 s or less\t%s\n",
      worst, sample[1], worstRatio, worst <= 10 ? "met" : "not met");
  maxrt::Shutdown();
  std::filesystem::remove_all(scores);
  return 0;
}
