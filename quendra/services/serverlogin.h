#pragma once
// The school server's login request: the form POST that LoginDlg sends,
// built from the typed texts, and its outcome.
//
// The fields are form-encoded from UTF-8, as web servers expect of a form:
// the server reads the same "user-id" and "password" whatever characters
// they hold. The password appears in no log and no message.
#include <wx/string.h>

#include <string>

#include "quendra/services/curltransfer.h"

namespace quendra {

struct LoginRequest {
  std::string url;   // the server address followed by "schools/login/index.php"
  std::string body;  // "user-id=...&password=..."
};

// Form encoding: letters, digits and "-._*" stay, a blank becomes '+',
// every other byte %XX.
std::string FormEncode(const std::string& value);

// The typed texts are taken as the window holds them and sent as UTF-8.
LoginRequest MakeLoginRequest(const std::string& serverAddress, const wxString& userName, const wxString& password);

// Sends the request and returns the final response code (0 when no answer
// came); `error` gets the transfer's text. Blocks; `monitor` may cancel.
long PostLogin(const LoginRequest& request, TransferMonitor* monitor, std::string* error);

// Only a final 200 is an accepted login.
inline bool LoginAccepted(long responseCode) { return responseCode == 200; }

// Why a login was not accepted, for the user: cancelled (not `finished`),
// refused by the server (it answered `responseCode`), or not answered at all
// (`error` says why, when known).
std::string LoginFailureCause(bool finished, long responseCode, const std::string& error);

}  // namespace quendra
