// Throughput of the client's HTTP download (temporary file, progress
// callback, time-outs) next to the curl program fetching the same file from
// the same local lighttpd, measured in the same run. Best of several rounds
// each, alternating.
//
//   tools/netns-run download_bench [MiB] [rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quendra/services/httptransfer.h"
#include "tools/testsupport/localservers.h"
#include "tools/testsupport/testsupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counts progress callbacks and returns true on each one; main reads the count after the download
// and prints it as "progress calls".
class CountingMonitor : public quendra::TransferMonitor {
 public:
  bool OnProgress(std::uint64_t, std::uint64_t) override {
    ++calls;
    return true;
  }
  long calls = 0;
};

// Writes `size` bytes in 1 MiB blocks of xorshift-generated bytes, keeping only the top byte of
// each state. The last block is cut short: for 2.5 MiB it writes 1, 1 and 0.5 MiB. A size of zero
// leaves an empty file.
void WriteFile(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (!testsupport::NetworkIsIsolated()) {
    std::fprintf(stderr, "download_bench: run it inside tools/netns-run\n");
    return 2;
  }
  // The size is in MiB, shifted left 20 bits below: the default 256 gives 268435456 bytes.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  testsupport::TempDir dir;
  testsupport::LocalWebServer web(dir.path(), 8080);
  const std::uint64_t size = mib << 20;
  WriteFile(web.DocRoot() / "big.bin", size);
  const std::string url = web.HttpUrl("/big.bin");
  const fs::path target = dir.path() / "out.bin";

  // Both start far above any real time, so the first round's time always replaces them and later
  // rounds keep the minimum.
  double ours = 1e9, theirs = 1e9;
  long calls = 0;
  for (int r = 0; r < rounds; ++r) {
    // Removed before each tool runs, so a file left by the other tool cannot pass the size check
    // below.
    fs::remove(target);
    {
      CountingMonitor monitor;
      quendra::HttpTransfer transfer;
      transfer.SetMonitor(&monitor);
      // The clock starts after the transfer object is built, so only DownloadToFile is timed.
      const auto start = Clock::now();
      if (!transfer.DownloadToFile(url, target.string()) || fs::file_size(target) != size) {
        std::fprintf(stderr, "download failed: %s\n", transfer.GetMessage().c_str());
        return 1;
      }
      ours = std::min(ours, Seconds(Clock::now() - start));
      // Overwritten every round, so this is the count from the last round, not from the fastest
      // one.
      calls = monitor.calls;
    }
    fs::remove(target);
    {
      testsupport::ChildProcess curl({"curl", "-s", "-f", "-o", target.string(), url},
                                     (dir.path() / "curl.log").string());
      const auto start = Clock::now();
      if (curl.Wait() != 0 || fs::file_size(target) != size) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
      }
      theirs = std::min(theirs, Seconds(Clock::now() - start));
    }
  }
  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf("download of %llu MiB from a local lighttpd, best of %d rounds\n", static_cast<unsigned long long>(mib),
              rounds);
  std::printf("  HttpTransfer: %8.3f s  %8.1f MiB/s  (%ld progress calls)\n", ours, mb / ours, calls);
  std::printf("  curl program: %8.3f s  %8.1f MiB/s\n", theirs, mb / theirs);
  // A ratio above 1 means HttpTransfer took longer than curl in its best round.
  std::printf("  ratio HttpTransfer/curl time: %.2f\n", ours / theirs);
  return 0;
}
