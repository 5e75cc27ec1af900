// Entry point of every test executable. Tests may bind, broadcast and connect,
// so they run only where the sole network is one that the test run made
// (tools/netns-run, tools/hostkit.sh); anywhere else they refuse to start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  std::string offending;
  if (!listing && !testsupport::NetworkIsIsolated(&offending)) {
    std::fprintf(stderr,
                 "refusing to run: interface %s is visible; run tests through tools/netns-run "
                 "or the test command of README.md\n",
                 offending.c_str());
    return 2;
  }
  // Tests find data files and built tools through these.
  setenv("COOP_SOURCE_DIR", COOP_DEFAULT_SOURCE_DIR, 0);
  setenv("COOP_BINARY_DIR", COOP_DEFAULT_BINARY_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
