// Script lines of the host program against a patch of the runtime's test
// object: any line runs or is refused with a reason. Lines that would write
// files ("save" to a file, "png") are left out.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <unistd.h>

#include "maxrt_runtime.h"
#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    maxrt::AddSearchPath(FUZZ_EXTERNALS);
    // The host reads words its own way, so a line that slips past the
    // filter below may still save a file: it lands in a folder of our own.
    char tmpl[] = "/tmp/fuzz_script_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) abort();
    return true;
  }();
  (void)once;
  maxrt::Reset(maxrt::ClockMode::Manual);
  maxrt::SetRecording(false);
  t_patcher* p = maxrt::NewPatcher();
  std::string err;
  if (!maxrt::LoadPatch(p, "#P newobj 10 10 40 20 maxrttest;\n#P newobj 60 10 40 20 maxrttest 3;\n",
                        "fuzz.pat", {}, &err))
    abort();
  maxhost::Script script(p, [](const std::string&) {});
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  int lines = 0;
  while (std::getline(in, line) && ++lines <= 64 && !script.QuitRequested()) {
    std::istringstream words(line);
    std::string cmd, target;
    words >> cmd >> target;
    if (cmd == "png" || (cmd == "save" && target != "-")) continue;
    err.clear();
    if (!script.Run(line, &err) && err.empty()) abort();
  }
  maxrt::FreePatcher(p);
  return 0;
}
