// Shared set-up of the ondrel tests: a fresh runtime on the manual clock
// with the ondrel module, a patcher, and helpers to make boxes, send
// messages and read what they emitted.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/maxrt/include/maxrt_runtime.h"
#include "tools/testsupport/testsupport.h"

namespace ondrel_test {

// Runs maxhost on the script inside dir, the samples as its score folder
// and `env` set besides; its output goes to dir/out.txt, what it says on
// stderr to dir/err.txt. Returns its exit status.
inline int RunHost(const std::filesystem::path& script, const std::filesystem::path& dir,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const std::filesystem::path scores = std::filesystem::path(ONDREL_SOURCE) / ".." / "platform" / "cadenzio" / "scores";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("out.txt", "w", stdout) || !freopen("err.txt", "w", stderr)) _exit(126);
    setenv("CADENZIO_SCORES", scores.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(MAXHOST_PATH, MAXHOST_PATH, "-m", "-e", ONDREL_EXTERNALS, "-s", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OndrelBox : public ::testing::Test {
 protected:
  void SetUp() override {
    scores_ = std::make_unique<testsupport::ScopedEnv>("CADENZIO_SCORES", scoredir_.str());
    maxrt::Reset(maxrt::ClockMode::Manual);
    maxrt::ClearSearchPaths();
    maxrt::AddSearchPath(ONDREL_EXTERNALS);
    patcher_ = maxrt::NewPatcher();
    maxrt::SetLocked(patcher_, true);
  }
  void TearDown() override { maxrt::Shutdown(); }

  // A box from a patch line (the text after "#P").
  t_object* Make(const std::string& line) {
    std::vector<t_atom> atoms;
    std::string err;
    EXPECT_TRUE(maxrt::ParseAtoms("#P " + line, &atoms, &err)) << err;
    t_object* x = maxrt::CreateFromLine(patcher_, atoms, &err);
    EXPECT_NE(x, nullptr) << err;
    return x;
  }
  t_object* Palette(long x, long y) {
    std::string err;
    t_object* o = maxrt::CreateFromPalette(patcher_, "ondrel", x, y, &err);
    EXPECT_NE(o, nullptr) << err;
    return o;
  }
  void Send(t_object* x, long inlet, const std::string& message) {
    std::string err;
    EXPECT_TRUE(maxrt::SendText(x, inlet, message, &err)) << message << ": " << err;
  }
  // Event lines since the last call, the load post left out.
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& e : maxrt::TakeEvents()) {
      std::string l = e.ToLine();
      if (l.rfind("post ondrel loaded. ver. ", 0) != 0) out.push_back(l);
    }
    return out;
  }
  static t_box* Box(t_object* x) { return maxrt::AsBox(x); }
  // The number that the next generated name ("unnamed_N") gets. The counter
  // belongs to the loaded module and lives as long as the process, so tests
  // name boxes relative to it; finding it out uses up one number.
  static uint32_t NextGeneratedNumber() {
    t_patcher* scratch = maxrt::NewPatcher();
    std::string err;
    EXPECT_NE(maxrt::CreateFromPalette(scratch, "ondrel", 0, 0, &err), nullptr) << err;
    const std::string saved = maxrt::SavePatch(scratch);  // "... unnamed_N;\n"
    maxrt::FreePatcher(scratch);
    const size_t at = saved.rfind("unnamed_");
    EXPECT_NE(at, std::string::npos) << saved;
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(saved.substr(at + 8)) + 1);
  }
  // The generated name n numbers after base.
  static std::string Generated(uint32_t base, uint32_t n) { return "unnamed_" + std::to_string(base + n); }
  static std::vector<long> Rect(t_object* x) {
    const t_rect& r = maxrt::AsBox(x)->b_rect;
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  testsupport::TempDir scoredir_;
  std::unique_ptr<testsupport::ScopedEnv> scores_;
  t_patcher* patcher_ = nullptr;
};

}  // namespace ondrel_test
