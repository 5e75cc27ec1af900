/*
 * Builds the school server's login POST from the typed user name and password, sends it, and words
 * the outcome for the user. MakeLoginRequest turns both texts into UTF-8, form-encodes them and
 * appends the login path to the server address; PostLogin sends that request through a fresh
 * HttpTransfer and hands back the response code and the transfer's text; LoginFailureCause turns
 * those into one sentence, checking cancellation first, then a server answer, then no answer.
 */
#include "quendra/services/serverlogin.h"

#include "quendra/services/httptransfer.h"

namespace quendra {

// Example: "a b&" becomes "a+b%26", since '&' is 0x26, so c >> 4 gives '2' and c & 15 gives '6'.
std::string FormEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte is read as unsigned so that a UTF-8 byte such as 0xC3 indexes kHex with 12 and 3 and
  // comes out as "%C3", not a negative index.
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
// The length comes from the buffer rather than from a search for the first NUL.
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}
}  // namespace

// The path is appended directly, so the server address must already end in '/'.
LoginRequest MakeLoginRequest(const std::string& serverAddress, const wxString& userName, const wxString& password) {
  return {serverAddress + "schools/login/index.php",
          "user-id=" + FormEncode(Utf8(userName)) + "&password=" + FormEncode(Utf8(password))};
}

std::string LoginFailureCause(bool finished, long responseCode, const std::string& error) {
  // The order decides the wording: an unfinished transfer is a cancel even if a code arrived, and
  // any code above 0 counts as a refusal.
  if (!finished) return "The login was cancelled.";
  if (responseCode > 0)
    return "The server refused the user name or the password (it answered " + std::to_string(responseCode) + ").";
  if (error.empty()) return "The server could not be reached.";
  return "The server could not be reached: " + error;
}

// Each call makes its own transfer; `error` may be null, and then the transfer's text is dropped.
long PostLogin(const LoginRequest& request, TransferMonitor* monitor, std::string* error) {
  HttpTransfer transfer;
  transfer.SetMonitor(monitor);
  const long code = transfer.Post(request.url, request.body);
  if (error) *error = transfer.GetMessage();
  return code;
}

}  // namespace quendra
