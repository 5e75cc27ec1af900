#pragma once
// The two builds a kit case runs in: the client's (cscwnode) and the
// plug-in's (veltonode, which takes offered files into its folder). A
// table of cases names the build of each row with Build; BuildKit starts
// that build's node program on the kit's hosts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cscw/testsupport/kitnodes.h"

namespace cscw {

struct Build {
  const char* name;
  bool plugin;
};

inline void PrintTo(const Build& b, std::ostream* out) { *out << b.name; }

inline const Build kBuilds[] = {{"Client", false}, {"Plugin", true}};

// A row's name in a table of cases: its `name` field.
inline const auto kRowName = [](const auto& info) { return std::string(info.param.name); };

class BuildKit : public kitnodes::KitNodes {
 protected:
  // Start runs the node program of this build; `options` come before the
  // node's folder (and the build's own folder option).
  void UseBuild(bool plugin, std::vector<std::string> options = {}) {
    plugin_ = plugin;
    if (plugin) {
      options.insert(options.end(), {"--files", "accept"});
      UseNode(VELTONODE_PATH, options);
    } else {
      options.push_back("--context");
      UseNode(kitnodes::CscwNodePath(), options);
    }
  }

  bool plugin_ = false;
};

// A stack's report that a clock-sync connection failed.
inline bool ClockSyncError(const std::string& line) {
  const auto f = kitnodes::Fields(line);
  return f.size() > 5 && f[0] == "EVENT" && f[1] == "OnConnectionError" && f[5].find("Synchro") != std::string::npos;
}

}  // namespace cscw
