#pragma once
// LoginDlg: the modal dialog that asks for the user's name, password and the
// school server's address, and logs in to that server (Login).
//
// Built whole by the constructor; the frame shows it modally, reads it and
// destroys it. Login runs the POST behind a progress dialog that can cancel
// it and tells the outcome through the prompter. The password is never
// logged or shown.
//
// RunLoginDialog is the frame's login step: it shows the dialog until it
// ends with OK and both fields filled, then logs in; Cancel (or Exit)
// ends the step without a login.
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>

#include "quendra/services/prompter.h"
#include "quendra/services/serverlogin.h"

namespace quendra {

class LoginDlg : public wxDialog {
 public:
  // Sends a login request and returns the final response code (0: none).
  using Poster = std::function<long(const LoginRequest&, TransferMonitor*)>;

  LoginDlg(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize);

  wxString GetUserName() const { return userName_->GetValue(); }
  wxString GetPassword() const { return password_->GetValue(); }
  wxString GetServerAddress() const { return serverAddress_->GetValue(); }
  bool IsLessonServerChecked() const { return lessonServer_->GetValue(); }

  // Posts the typed name and password to the server address followed by
  // "schools/login/index.php"; true on a final 200. Says the outcome in a
  // message ("Login to server... success!" or "... failed!" with its cause).
  bool Login();
  // Why the last login failed: the server refused it, could not be reached,
  // or the user cancelled it; empty after a success.
  const std::string& FailureCause() const { return failureCause_; }

  // The school's login server, used as the address field's first value.
  static wxString DefaultServerAddress() { return "http://localhost:9000/"; }

  // Tests replace the network and the message boxes.
  void SetPoster(Poster poster) { poster_ = std::move(poster); }
  void SetPrompter(Prompter* prompter) { prompter_ = prompter; }

 private:
  wxTextCtrl* userName_;
  wxTextCtrl* password_;
  wxTextCtrl* serverAddress_;
  wxCheckBox* lessonServer_;
  Poster poster_;
  std::string postError_;  // the default poster's transfer error
  std::string failureCause_;
  Prompter* prompter_ = nullptr;
  WxPrompter ownPrompter_;
};

// What the login step leaves to the frame.
struct LoginOutcome {
  bool cancelled = false;  // the user left the dialog: no login, no connection
  bool accepted = false;
  wxString userName;
  wxString serverAddress;
  bool lessonServerChecked = false;
  std::string failureCause;  // of a login that was not accepted
};

// Shows `dialog` modally until OK with a user name and a password, then
// logs in. Cancel ends it at once (cancelled set, nothing sent).
LoginOutcome RunLoginDialog(LoginDlg& dialog);

}  // namespace quendra
