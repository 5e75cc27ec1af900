#include "myapplication.h"

namespace {
std::vector<std::string> arguments;
}

MyApplication::~MyApplication() = default;

void MyApplication::SetArguments(int argc, char** argv) {
  arguments.assign(argv, argv + argc);
}

bool MyApplication::OnInit() {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return CreateMainFrame(static_cast<int>(arguments.size()), argv.data()) != nullptr;
}

MyFrame* MyApplication::CreateMainFrame(int argc, char** argv, const FrameOptions& options) {
  auto* frame = new MyFrame("Orvanta - Tirramel", wxDefaultPosition, wxSize(600, 480), wxDEFAULT_FRAME_STYLE,
                            argc, argv, options);
  if (!frame->IsBuilt()) {
    frame->Destroy();
    return nullptr;
  }
  frame->SetMinSize(wxSize(600, 480));
  frame->Centre(wxBOTH);
  return frame;
}
