// Patch texts as the runtime loads them: any text loads or is refused with a
// reason, and a patch that loads saves to a text that loads again into the
// same save lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/maxrt/include/maxrt_runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    maxrt::AddSearchPath(FUZZ_EXTERNALS);
    return true;
  }();
  (void)once;
  maxrt::Reset(maxrt::ClockMode::Manual);
  maxrt::SetRecording(false);
  const std::string text(reinterpret_cast<const char*>(data), size);
  t_patcher* p = maxrt::NewPatcher();
  std::string err;
  if (!maxrt::LoadPatch(p, text, "fuzz.pat", {"one", "2"}, &err)) {
    if (err.empty()) abort();
    maxrt::FreePatcher(p);
    return 0;
  }
  const std::string saved = maxrt::SavePatch(p);
  t_patcher* q = maxrt::NewPatcher();
  if (!maxrt::LoadPatch(q, saved, "saved.pat", {}, &err)) abort();
  if (maxrt::SavePatch(q) != saved) abort();
  maxrt::FreePatcher(q);
  maxrt::FreePatcher(p);
  return 0;
}
