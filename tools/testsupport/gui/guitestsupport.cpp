#include "tools/testsupport/gui/guitestsupport.h"

#include <glib.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "tools/testsupport/sanitizer.h"
#include "tools/testsupport/testsupport.h"

namespace guitest {
namespace {

std::mutex warningsMutex;
std::vector<std::string> warnings;

const char* const kOffThread = "[not on the GUI thread] ";
const char* const kAssertion = "wx assertion ";

void Remember(std::string text) {
  if (!wxIsMainThread()) text = kOffThread + text;
  std::lock_guard<std::mutex> hold(warningsMutex);
  warnings.push_back(std::move(text));
}

GLogWriterOutput WriteGlibLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    std::string domain, message;
    for (gsize i = 0; i < count; ++i) {
      if (fields[i].length != -1) continue;
      const char* value = static_cast<const char*>(fields[i].value);
      if (std::string(fields[i].key) == "GLIB_DOMAIN") domain = value;
      if (std::string(fields[i].key) == "MESSAGE") message = value;
    }
    Remember(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

void OnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  Remember(kAssertion + cond.ToStdString() + " in " + func.ToStdString() + " (" + file.ToStdString() + ":" +
           std::to_string(line) + "): " + msg.ToStdString());
}

}  // namespace

void InstallWarningCollectors() {
  g_log_set_writer_func(WriteGlibLog, nullptr, nullptr);
  wxSetAssertHandler(OnAssert);
}

int SlowdownFactor() { return testsupport::kSanitizerAllowance; }

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit * SlowdownFactor();
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Waits at most a slice for the next event, then looks again.
    if (loop) loop->DispatchTimeout(10);
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    if (loop) loop->ProcessIdle();
  }
  return true;
}

void Flush() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  for (int round = 0; round < 3; ++round) {
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    while (loop && loop->Pending()) loop->Dispatch();
    if (loop) loop->ProcessIdle();
  }
}

std::vector<std::string> TakeToolkitWarnings() {
  std::lock_guard<std::mutex> hold(warningsMutex);
  std::vector<std::string> out;
  out.swap(warnings);
  return out;
}

bool SaveWindowPicture(wxWindow* window, const std::string& path) {
  if (!window) return false;
  window->Update();
  Flush();
  // The window's area of the screen: menus and status bar included (the
  // private X server runs no window manager, so there are no decorations).
  const wxRect area = window->GetScreenRect();
  wxBitmap bitmap(area.width, area.height, 24);
  wxMemoryDC memory(bitmap);
  {
    wxScreenDC screen;
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  memory.SelectObject(wxNullBitmap);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

std::string OutputFolder() {
  const std::filesystem::path folder = testsupport::BinaryDir() / "test-output";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder.string();
}

void GuiTest::SetUp() { TakeToolkitWarnings(); }

void GuiTest::TearDown() {
  // Top-level windows go at idle time; give them that.
  for (wxWindow* w : wxTopLevelWindows) w->Destroy();
  RunUntil([] { return wxTopLevelWindows.empty(); });
  // GTK's own complaints on the GUI thread (a scroll bar with no room, say)
  // are shown on standard error; what a test must never cause is a wx
  // assertion or any toolkit warning from another thread.
  for (const std::string& w : TakeToolkitWarnings()) {
    if (w.rfind(kOffThread, 0) == 0 || w.rfind(kAssertion, 0) == 0) ADD_FAILURE() << "toolkit warning: " << w;
  }
}

}  // namespace guitest
