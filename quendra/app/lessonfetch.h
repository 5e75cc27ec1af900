#pragma once
// FetchLessonMaterial: the frame's download of a role's material. Runs the
// lesson service's DownloadLesson on a worker thread behind the cancellable
// progress dialog (RunTransfer); tells whether the material arrived, the
// download failed (DownloadLesson logged why) or the user cancelled it. The
// service must not be used by anything else until it returns.
#include <wx/string.h>
#include <wx/window.h>

#include "quendra/services/distributelessonservice.h"

namespace quendra {

enum class FetchOutcome { kDone, kFailed, kCancelled };

FetchOutcome FetchLessonMaterial(wxWindow* parent, DistributeLessonService& service, const wxString& url,
                                 const wxString& fileName, const wxString& parameters, const wxString& userName,
                                 const wxString& roleName);

}  // namespace quendra
