#pragma once
// RunTransfer: runs a blocking transfer (a download, the login POST) on a
// worker thread while a modal progress dialog on the GUI thread shows how
// far it got and offers Cancel. The window keeps repainting and handling
// its events meanwhile; the call returns when the worker has ended.
//
// TransferProgress is the monitor shared by the two threads: the worker
// reports into it, the dialog reads it and sets the cancel flag.
#include <wx/string.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "quendra/services/curltransfer.h"

namespace quendra {

class TransferProgress : public TransferMonitor {
 public:
  bool OnProgress(std::uint64_t done, std::uint64_t total) override;
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  std::uint64_t Done() const { return done_; }
  std::uint64_t Total() const { return total_; }
  // Marks the job as ended and wakes the waiter.
  void Finish();
  // Waits up to `limit` for the end; true when the job has ended.
  bool WaitFinished(std::chrono::milliseconds limit);

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::mutex mutex_;
  std::condition_variable ended_;
  bool finished_ = false;
};

// What the progress box adds to its message when the user asks to close its
// window while the transfer runs.
extern const char* const kCloseDuringTransferText;

// Runs `job` with the monitor on a worker thread behind the progress dialog
// (title, message). False when the user cancelled it. A request to close
// the window meanwhile is told in the box.
bool RunTransfer(wxWindow* parent, const wxString& title, const wxString& message,
                 const std::function<void(TransferMonitor*)>& job);

}  // namespace quendra
