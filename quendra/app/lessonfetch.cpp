#include "quendra/app/lessonfetch.h"

#include "quendra/app/transferrunner.h"

namespace quendra {

FetchOutcome FetchLessonMaterial(wxWindow* parent, DistributeLessonService& service, const wxString& url,
                                 const wxString& fileName, const wxString& parameters, const wxString& userName,
                                 const wxString& roleName) {
  bool ok = false;
  const bool finished = RunTransfer(parent, "Download", "Downloading " + fileName + "...", [&](TransferMonitor* m) {
    service.SetTransferMonitor(m);
    ok = service.DownloadLesson(url, fileName, parameters, userName, roleName, "");
    service.SetTransferMonitor(nullptr);
  });
  if (ok) return FetchOutcome::kDone;  // a Cancel that came too late
  return finished ? FetchOutcome::kFailed : FetchOutcome::kCancelled;
}

}  // namespace quendra
