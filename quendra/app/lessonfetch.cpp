#include "quendra/app/lessonfetch.h"

#include "quendra/app/transferrunner.h"

namespace quendra {

FetchOutcome FetchLessonMaterial(wxWindow* parent, DistributeLessonService& service, const wxString& url,
                                 const wxString& fileName, const wxString& parameters, const wxString& userName,
                                 const wxString& roleName) {
  bool ok = false;
  // The box names what it fetches: the address's file (an archive, say),
  // not the role's file that may come out of it.
  const wxString fetched = url.AfterLast('/').empty() ? fileName : url.AfterLast('/');
  const bool finished = RunTransfer(parent, "Download", "Downloading " + fetched + "...", [&](TransferMonitor* m) {
    service.SetTransferMonitor(m);
    ok = service.DownloadLesson(url, fileName, parameters, userName, roleName, "");
    service.SetTransferMonitor(nullptr);
  });
  if (ok) return FetchOutcome::kDone;  // a Cancel that came too late
  return finished ? FetchOutcome::kFailed : FetchOutcome::kCancelled;
}

}  // namespace quendra
