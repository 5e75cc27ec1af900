// Entry point of every test executable. Tests may bind, broadcast and connect,
// so they run only where the sole network is one that the test run made
// (tools/netns-run, tools/hostkit.sh); anywhere else they refuse to start.
#include <gtest/gtest.h>

#include "tools/testsupport/testsupport.h"

int main(int argc, char** argv) {
  if (!testsupport::PrepareTestRun(argc, argv)) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
