#pragma once
// OpenWithStep: lets the desktop choose a program for a file of a type that
// the client does not know.
//
// DesktopOpenWith hands the file to the desktop's opener ("xdg-open"),
// started through a ProcessLauncher with the file as one argument.
#include <string>

#include "platform/shell/processlauncher.h"

namespace shell {

class OpenWithStep {
 public:
  virtual ~OpenWithStep() = default;
  virtual bool OfferOpenWith(const std::string& path, std::string* error) = 0;
};

class DesktopOpenWith : public OpenWithStep {
 public:
  explicit DesktopOpenWith(ProcessLauncher& launcher) : launcher_(launcher) {}
  bool OfferOpenWith(const std::string& path, std::string* error) override {
    return launcher_.Start({"xdg-open", path}, error);
  }

 private:
  ProcessLauncher& launcher_;
};

}  // namespace shell
