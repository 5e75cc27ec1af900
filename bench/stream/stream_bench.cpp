// Throughput of a file transfer between two stream-transfer managers, next
// to a plain TCP copy of the same file over the same loopback link, measured
// in the same run. Both copies read the file, send it over one TCP
// connection, and write it to a new file; the transfer adds its control
// records, its temporary name and its notices.
//
//   tools/netns-run stream_bench [MiB] [rounds]
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cscw/p2p/streamtransfer.h"
#include "cscw/testsupport/fakehost.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBuffer = 64 * 1024;  // the plain copy's buffer, as large as the transfer's chunk

// Only loopback may be visible: the benchmark runs in a namespace of its own.
bool OnlyLoopback() {
  // Returns false when the interface list cannot be read. Only IPv4 addresses are checked, so an
  // interface with no address or with only other families passes.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ok = true;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && !(i->ifa_flags & IFF_LOOPBACK)) ok = false;
  freeifaddrs(list);
  return ok;
}

void WriteFile(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Each block holds kBuffer / 8 words, 8192 words for 64 KiB, and every block is refilled with
  // new xorshift output from a fixed nonzero start. The file's content is therefore the same on
  // every run and is not constant.
  std::vector<uint64_t> block(kBuffer / sizeof(uint64_t));
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t left = size; left > 0;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The last block is cut to what is left. For example, a size of 100 KiB writes 64 KiB and then
    // 36 KiB. A size of zero leaves an empty file.
    const uint64_t take = std::min<uint64_t>(left, kBuffer);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(take));
    left -= take;
  }
}

// Plain copy: file -> TCP (loopback) -> file. Seconds, or a negative value.
double PlainCopy(const fs::path& source, const fs::path& target, uint64_t size) {
  // The address is zero-initialised, so the port is 0 and the kernel picks a free one. getsockname
  // writes that port back into `at`, and the sender connects to it.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return -1;

  // Timing starts before the sender thread exists, so it covers the connect, the file reads and
  // the final write.
  const auto start = Clock::now();
  std::thread sender([&] {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
      std::ifstream in(source, std::ios::binary);
      std::vector<char> buffer(kBuffer);
      // The last read can be short. It still sets gcount to the bytes read, so the remainder is
      // sent before the loop sees the end of the file.
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const char* p = buffer.data();
        size_t left = static_cast<size_t>(in.gcount());
        while (left > 0) {
          const ssize_t n = send(s, p, left, MSG_NOSIGNAL);
          if (n <= 0) break;
          p += n;
          left -= static_cast<size_t>(n);
        }
      }
      // Closing the write side gives the receiver end-of-file, so its recv returns 0 and its loop
      // ends.
      shutdown(s, SHUT_WR);
    }
    close(s);
  });
  const int c = accept(listener, nullptr, nullptr);
  FILE* out = std::fopen(target.c_str(), "wb");
  std::vector<char> buffer(kBuffer);
  uint64_t got = 0;
  // The loop stops on end-of-file, on a receive error, or on a short file write.
  for (;;) {
    const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) break;
    got += static_cast<uint64_t>(n);
  }
  std::fclose(out);
  // The time is read after fclose, so the flushing of buffered output is counted. It is read
  // before the join.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  close(c);
  close(listener);
  // A copy shorter or longer than the file counts as failed.
  return got == size ? seconds : -1;
}

// The same file through two managers (offsets 0 and 1). Seconds, or a
// negative value.
double StreamCopy(const fs::path& source, const fs::path& inbox, uint64_t size) {
  cscw::FakeHost sendingHost(0);
  cscw::FakeHost receivingHost(1);
  std::promise<Clock::time_point> received;
  auto done = received.get_future();
  cscw::StreamTransferManager sending(sendingHost);
  cscw::StreamTransferManager receiving(receivingHost);
  // Every request is accepted into the inbox under the stream's own name. The completion time is
  // taken inside the handler, not when the wait below returns.
  receivingHost.onEvent = [&](const cscw::BaseEvent& event) {
    auto* transfer = dynamic_cast<const cscw::StreamTransferEvent*>(&event);
    if (!transfer) return;
    if (transfer->name == "OnStreamTransferRequest")
      receiving.AnswerStreamRequest(transfer->uid, true, (inbox / transfer->streamName).string());
    else if (transfer->name == "OnStreamTransferReceived")
      received.set_value(Clock::now());
  };
  // Both managers are prepared before the clock starts, so their setup is not timed.
  if (!sending.Prepare() || !receiving.Prepare()) return -1;

  const auto start = Clock::now();
  auto file = std::make_unique<std::ifstream>(source, std::ios::binary);
  if (!sending.SendStreamRequest(source.filename().string(), std::move(file), "127.0.0.1", 40001, 0)) return -1;
  // A transfer that has not finished within five minutes counts as failed.
  if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) return -1;
  const double seconds = std::chrono::duration<double>(done.get() - start).count();
  sending.Stop();
  receiving.Stop();
  std::error_code ec;
  // With an error code, a missing file yields a size that does not match instead of throwing.
  return fs::file_size(inbox / source.filename(), ec) == size ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OnlyLoopback()) {
    std::fprintf(stderr, "stream_bench: run it through tools/netns-run (a namespace with loopback only)\n");
    return 2;
  }
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // For example, the default 256 becomes 268435456 bytes.
  const uint64_t size = mib << 20;

  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the new folder's name.
  char pattern[] = "/tmp/stream_bench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir(pattern);
  const fs::path source = dir / "payload.bin";
  const fs::path inbox = dir / "inbox";
  fs::create_directories(inbox);
  WriteFile(source, size);

  std::printf("stream transfer of a %llu MiB file over loopback, %d rounds\n", static_cast<unsigned long long>(mib),
              rounds);
  std::printf("%-6s %16s %16s %8s\n", "round", "plain TCP MiB/s", "transfer MiB/s", "ratio");
  std::vector<double> ratios, plainRates, streamRates;
  int status = 0;
  for (int r = 1; r <= rounds; ++r) {
    // Each copy starts with no writes pending, and the two take turns
    // going first.
    double plain = 0, stream = 0;
    auto runPlain = [&] {
      // Running sync first flushes writes left pending by the previous copy, so it does not slow
      // this copy down. Removing the target afterwards makes each copy write a new file.
      sync();
      plain = PlainCopy(source, dir / "plain.bin", size);
      fs::remove(dir / "plain.bin");
    };
    auto runStream = [&] {
      sync();
      stream = StreamCopy(source, inbox, size);
      fs::remove(inbox / source.filename());
    };
    // Odd rounds run the plain copy first and even rounds run the transfer first.
    if (r % 2) {
      runPlain();
      runStream();
    } else {
      runStream();
      runPlain();
    }
    // A failed round sets the exit status to 1 and is left out of every figure below.
    if (plain <= 0 || stream <= 0) {
      std::printf("%-6d copy failed\n", r);
      status = 1;
      continue;
    }
    // Rates are in MiB/s. For example, 256 MiB in 0.5 s gives 512.
    const double plainRate = static_cast<double>(mib) / plain;
    const double streamRate = static_cast<double>(mib) / stream;
    ratios.push_back(streamRate / plainRate);
    plainRates.push_back(plainRate);
    streamRates.push_back(streamRate);
    std::printf("%-6d %16.1f %16.1f %8.2f\n", r, plainRate, streamRate, ratios.back());
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    // The median is taken at index size/2, which is the upper middle for an even count. With 4
    // ratios it is the third.
    const double median = ratios[ratios.size() / 2];
    const double lowest = ratios.front();
    std::sort(plainRates.begin(), plainRates.end());
    std::sort(streamRates.begin(), streamRates.end());
    // The goal needs every round to have succeeded, as well as a lowest ratio of 1.0 or more.
    const bool met = lowest >= 1.0 && static_cast<int>(ratios.size()) == rounds;
    std::printf("median ratio %.2f, lowest %.2f (goal: 1.0 or more on every round: %s)\n", median, lowest,
                met ? "met" : "not met");
    // Each rate is the upper middle of its own sorted list, so the two rates need not come from
    // the round that gave the median ratio.
    std::printf(
        "RESULT\tstream: %llu MiB file against a plain TCP copy\t%.0f MiB/s\t%.0f MiB/s\t"
        "%.2f (lowest %.2f)\t1.0 or more every round\t%s\n",
        static_cast<unsigned long long>(mib), streamRates[streamRates.size() / 2], plainRates[plainRates.size() / 2],
        median, lowest, met ? "met" : "not met");
  }
  // The folder is removed with its payload and inbox on every path that reaches this line, whether
  // or not a round failed.
  fs::remove_all(dir);
  return status;
}
