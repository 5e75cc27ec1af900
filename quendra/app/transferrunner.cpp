#include "quendra/app/transferrunner.h"

#include <glib-object.h>
#include <wx/app.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace quendra {

namespace {

// While a transfer runs its window is disabled, and the toolkit drops a
// click on the window's close button without a word. A hook on the close
// request marks it, so that the progress box can say why nothing closes.
class CloseWatch {
 public:
  explicit CloseWatch(wxWindow* window) {
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    widget_ = top ? G_OBJECT(top->GetHandle()) : nullptr;
    if (!widget_) return;
    signal_ = g_signal_lookup("delete-event", G_OBJECT_TYPE(widget_));
    if (signal_ != 0) hook_ = g_signal_add_emission_hook(signal_, 0, &CloseWatch::Seen, this, nullptr);
  }
  ~CloseWatch() {
    if (hook_ != 0) g_signal_remove_emission_hook(signal_, hook_);
  }
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;
  bool Asked() const { return asked_; }

 private:
  static gboolean Seen(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
    auto* watch = static_cast<CloseWatch*>(data);
    if (count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]) && g_value_get_object(&params[0]) == watch->widget_)
      watch->asked_ = true;
    return TRUE;  // stays for the next request
  }

  GObject* widget_ = nullptr;
  guint signal_ = 0;
  gulong hook_ = 0;
  std::atomic<bool> asked_{false};
};

}  // namespace

const char* const kCloseDuringTransferText = "The window does not close while this runs: Cancel stops it.";

bool TransferProgress::OnProgress(std::uint64_t done, std::uint64_t total) {
  done_ = done;
  total_ = total;
  return !cancelled_;
}

void TransferProgress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  ended_.notify_all();
}

bool TransferProgress::WaitFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, limit, [this] { return finished_; });
}

bool RunTransfer(wxWindow* parent, const wxString& title, const wxString& message,
                 const std::function<void(TransferMonitor*)>& job) {
  constexpr int kRange = 1000;
  TransferProgress progress;
  wxProgressDialog dialog(title, message, kRange, parent, wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME);
  const CloseWatch close(parent);
  bool told = false;
  std::thread worker([&] {
    try {
      job(&progress);
    } catch (...) {
    }
    progress.Finish();
  });
  while (!progress.WaitFinished(std::chrono::milliseconds(50))) {
    const std::uint64_t total = progress.Total();
    const int value = total > 0 ? static_cast<int>(std::min(progress.Done(), total) * (kRange - 1) / total) : 0;
    // The dialog counts its elapsed time only on a pulse or a value above 0:
    // a transfer that stalls before its first byte still shows time passing.
    // A close request is answered where the user looks: in the box.
    const wxString said = close.Asked() && !told ? message + "\n" + kCloseDuringTransferText : wxString();
    if (!said.empty()) told = true;
    const bool goOn = value > 0 ? dialog.Update(value, said) : dialog.Pulse(said);
    if (!goOn) progress.Cancel();
    wxTheApp->Yield(true);  // the rest of the window's events, as a modal loop would
  }
  worker.join();
  return !progress.Cancelled();
}

}  // namespace quendra
