#include "quendra/app/transferrunner.h"

#include <wx/app.h>
#include <wx/progdlg.h>

#include <algorithm>
#include <thread>

namespace quendra {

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
    const bool goOn = value > 0 ? dialog.Update(value) : dialog.Pulse();
    if (!goOn) progress.Cancel();
    wxTheApp->Yield(true);  // the rest of the window's events, as a modal loop would
  }
  worker.join();
  return !progress.Cancelled();
}

}  // namespace quendra
