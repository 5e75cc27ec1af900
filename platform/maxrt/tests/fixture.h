// Shared set-up of the runtime tests: a fresh runtime with the test
// external's folder, a patcher, and helpers to read the recorded events.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/maxrt/include/maxrt_runtime.h"

namespace maxrt_test {

class MaxrtRuntime : public ::testing::Test {
 protected:
  void SetUp() override { Start(maxrt::ClockMode::Manual); }
  void TearDown() override { maxrt::Shutdown(); }

  void Start(maxrt::ClockMode mode) {
    maxrt::Reset(mode);
    maxrt::ClearSearchPaths();
    maxrt::AddSearchPath(MAXRT_TEST_EXTERNALS);
    patcher_ = maxrt::NewPatcher();
    maxrt::TakeEvents();
  }

  // An object from a patch line ("#P ...;").
  t_object* Make(const std::string& line) {
    std::vector<t_atom> atoms;
    std::string err;
    EXPECT_TRUE(maxrt::ParseAtoms(line, &atoms, &err)) << err;
    t_object* x = maxrt::CreateFromLine(patcher_, atoms, &err);
    EXPECT_NE(x, nullptr) << err;
    maxrt::TakeEvents();  // the load post
    return x;
  }

  // Event lines (without times) recorded since the last call.
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& e : maxrt::TakeEvents()) out.push_back(e.ToLine());
    return out;
  }

  t_patcher* patcher_ = nullptr;
};

}  // namespace maxrt_test
