/*
 * Builds the login dialog and runs the login. The constructor creates the fields and buttons, lays
 * them out in nested sizers and sets the default poster, which calls PostLogin and leaves any
 * transfer error in postError_. Login builds the request from the fields, runs the poster behind
 * RunTransfer, and decides acceptance and a failure cause from the response code. It then reports
 * the outcome through the prompter. RunLoginDialog shows the dialog again until ReadLoginAnswer
 * says it is complete or cancelled, then calls Login once and copies the fields into the outcome.
 */
#include "quendra/app/logindlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "quendra/app/transferrunner.h"
#include "quendra/logic/connectionsteps.h"
#include "quendra/services/texthelpers.h"

namespace quendra {

LoginDlg::LoginDlg(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, id, " Orvanta Login", pos, size, wxDEFAULT_DIALOG_STYLE),
      poster_([this](const LoginRequest& request, TransferMonitor* monitor) {
        return PostLogin(request, monitor, &postError_);
      }) {
  auto* label1 = new wxStaticText(this, wxNewId(), "UserName: ", wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT1");
  userName_ = new wxTextCtrl(this, wxNewId(), wxEmptyString, wxDefaultPosition, wxSize(180, 20), 0, wxDefaultValidator,
                             "ID_M_USERNAME");
  auto* label2 = new wxStaticText(this, wxNewId(), "Password: ", wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT2");
  password_ = new wxTextCtrl(this, wxNewId(), wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                             wxDefaultValidator, "ID_M_PASSWORD");
  auto* label3 = new wxStaticText(this, wxNewId(), "Server Address: ", wxDefaultPosition, wxDefaultSize, 0,
                                  "ID_STATICTEXT3");
  serverAddress_ = new wxTextCtrl(this, wxNewId(), DefaultServerAddress(), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "ID_M_SERVERADDRESS");
  // The user name field: 180 by 20 at the least, and as tall as the other
  // fields at this font.
  userName_->SetMinSize(wxSize(180, std::max(20, password_->GetBestSize().y)));
  lessonServer_ = new wxCheckBox(this, wxNewId(), "Set the Login Server as the Lesson Server", wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "ID_CHECKBOX");
  auto* ok = new wxButton(this, wxID_OK, "Ok", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                          "ID_M_BUTTONOK");
  // Return in any field presses Ok.
  ok->SetDefault();
  auto* exit = new wxButton(this, wxID_CANCEL, "Exit", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                            "ID_M_BUTTONEXIT");

  // A one-column outer grid: the two-column grid of label and field rows, above the checkbox and
  // the row of buttons.
  auto* outer = new wxFlexGridSizer(1, 5, 5);
  auto* fields = new wxFlexGridSizer(2, 5, 5);
  for (wxWindow* w : std::initializer_list<wxWindow*>{label1, userName_, label2, password_, label3, serverAddress_})
    fields->Add(w, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL, 0);
  outer->Add(fields, 1, wxALL | wxEXPAND, 20);
  auto* lower = new wxBoxSizer(wxVERTICAL);
  lower->Add(lessonServer_, 1, wxALL | wxEXPAND, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 1, wxALL | wxEXPAND, 5);
  buttons->Add(exit, 1, wxALL | wxEXPAND, 5);
  lower->Add(buttons, 1, wxALL | wxEXPAND, 5);
  outer->Add(lower, 1, wxEXPAND, 0);
  SetSizer(outer);
  // Fit sizes the dialog to its content, and SetSizeHints makes that size the least it can shrink
  // to.
  outer->Fit(this);
  outer->SetSizeHints(this);
}

bool LoginDlg::Login() {
  const LoginRequest request = MakeLoginRequest(ToStdString(GetServerAddress()), GetUserName(), GetPassword());
  // code stays 0 unless the poster returns one. postError_ is cleared so that an earlier attempt's
  // transfer error can't end up in this cause.
  long code = 0;
  postError_.clear();
  const bool finished = RunTransfer(this, "Login", "Login to server...",
                                    [&](TransferMonitor* monitor) { code = poster_(request, monitor); });
  // Uses the prompter set by tests, when there is one; otherwise the dialog's own message boxes.
  Prompter& prompter = prompter_ ? *prompter_ : ownPrompter_;
  const bool accepted = LoginAccepted(code);
  // The cause is built from whether the transfer finished, the code and the transfer error. It is
  // kept for FailureCause and cleared on success.
  failureCause_ = accepted ? std::string() : LoginFailureCause(finished, code, postError_);
  prompter.Inform(
      accepted ? wxString("Login to server... success!") : "Login to server... failed!\n" + ToWxString(failureCause_),
      "Message");
  return accepted;
}

LoginOutcome RunLoginDialog(LoginDlg& dialog) {
  LoginOutcome outcome;
  for (;;) {
    // Any close other than OK counts as not ok. Cancelled returns at once, Complete leaves the
    // loop, and any other answer shows the dialog again with what was typed still in it.
    const bool ok = dialog.ShowModal() == wxID_OK;
    const LoginAnswer answer = ReadLoginAnswer(ok, ToStdString(dialog.GetUserName()),
                                               ToStdString(dialog.GetPassword()));
    if (answer == LoginAnswer::Cancelled) {
      outcome.cancelled = true;
      return outcome;
    }
    if (answer == LoginAnswer::Complete) break;
  }
  // Login runs only after the loop, so one request is sent per completed dialog.
  outcome.accepted = dialog.Login();
  outcome.userName = dialog.GetUserName();
  outcome.serverAddress = dialog.GetServerAddress();
  outcome.lessonServerChecked = dialog.IsLessonServerChecked();
  // Empty when the login was accepted.
  outcome.failureCause = dialog.FailureCause();
  return outcome;
}

}  // namespace quendra
