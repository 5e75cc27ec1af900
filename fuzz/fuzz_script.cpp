// Script lines of the host program against a patch of the runtime's test
// object: any line runs or is refused with a reason; a click's drag takes
// the lines after it. Lines that would write files ("save" to a file,
// "png") or hold the test object up ("hold") are left out.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/maxrt/host/script.h"
#include "platform/maxrt/include/maxrt_runtime.h"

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
  if (!maxrt::LoadPatch(p, "#P newobj 10 10 40 20 maxrttest;\n#P newobj 60 10 40 20 maxrttest 3;\n", "fuzz.pat", {},
                        &err))
    abort();
  maxhost::Script script(p, [](const std::string&) {});
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  int lines = 0;
  // The next line that may run (at most 64 lines in all).
  auto next = [&](std::string* line) {
    while (++lines <= 64 && std::getline(in, *line)) {
      std::istringstream words(*line);
      std::string cmd, target;
      words >> cmd >> target;
      if (cmd == "png" || (cmd == "save" && target != "-")) continue;
      std::vector<t_atom> atoms;
      std::string why;
      bool holds = false;
      if (maxrt::ParseAtoms(*line, &atoms, &why))
        for (const t_atom& a : atoms) holds = holds || (a.a_type == A_SYM && a.a_w.w_sym == gensym("hold"));
      if (holds) continue;
      return true;
    }
    return false;
  };
  script.SetLineSource(next);
  std::string line;
  while (!script.QuitRequested() && next(&line)) {
    err.clear();
    if (!script.Run(line, &err) && err.empty()) abort();
  }
  maxrt::FreePatcher(p);
  return 0;
}
