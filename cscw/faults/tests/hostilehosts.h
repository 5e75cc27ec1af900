#pragma once
// Where the fault tests find the hostile peers they start on the kit's
// hosts: the build names them (see tools/floodhost and tools/copyhost),
// else they are looked up beside the test binary's build tree.
#include <string>

#include "tools/testsupport/testsupport.h"

namespace cscw {

inline std::string FloodHostPath() {
#ifdef FLOODHOST_PATH
  return FLOODHOST_PATH;
#else
  return (testsupport::BinaryDir() / "tools/floodhost/floodhost").string();
#endif
}

inline std::string CopyHostPath() {
#ifdef COPYHOST_PATH
  return COPYHOST_PATH;
#else
  return (testsupport::BinaryDir() / "tools/copyhost/copyhost").string();
#endif
}

}  // namespace cscw
