// The login dialog: its controls, the request it sends, the outcome it
// tells, cancelling a login that hangs, and a window that stays responsive
// while a transfer runs.
#include <glib-object.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quendra/app/logindlg.h"
#include "quendra/app/transferrunner.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/gui/guitestsupport.h"
#include "tools/testsupport/gui/textfitcheck.h"

namespace quendra {

namespace {

// Answers no to every question and never picks a file. Each Inform is stored as "caption: text",
// so caption "Message" with text "Login to server... success!" is recorded as "Message: Login to
// server... success!".
class RecordingPrompter : public Prompter {
 public:
  bool AskYesNo(const wxString&, const wxString&) override { return false; }
  void Inform(const wxString& text, const wxString& caption) override {
    messages.push_back(ToStdString(caption + ": " + text));
  }
  bool ChooseFile(const wxString&, const wxString&, const wxString&, const wxString&, wxString*) override {
    return false;
  }
  std::vector<std::string> messages;
};

// Presses Cancel on the progress dialog once it is up.
void CancelProgressWhenShown() {
  // Sends the same wxEVT_BUTTON a click would send, with the button set as the event object. If no
  // progress dialog with a Cancel button exists yet, it queues itself again, so it keeps checking
  // on later event-loop passes, including those of the dialog's own loop.
  for (wxWindow* w : wxTopLevelWindows) {
    if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(w)) {
      if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL)) {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(click);
        return;
      }
    }
  }
  wxTheApp->CallAfter(&CancelProgressWhenShown);
}

// A new dialog per test, told to use the fixture's prompter, which lives until after TearDown has
// destroyed the dialog.
class LoginDialog : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    dialog = new LoginDlg(nullptr);
    dialog->SetPrompter(&prompter);
  }
  void TearDown() override {
    // Destroy rather than delete, as wx top-level windows require.
    dialog->Destroy();
    GuiTest::TearDown();
  }
  template <typename T>
  T* Control(const char* name) {
    // The search is limited to the dialog's children. A wrong control type yields null through
    // dynamic_cast, which the ASSERT_NE checks catch.
    return dynamic_cast<T*>(wxWindow::FindWindowByName(name, dialog));
  }
  LoginDlg* dialog = nullptr;
  RecordingPrompter prompter;
};

TEST_F(LoginDialog, ControlsCarryTheirNamesTextsAndIdentifiers) {
  EXPECT_EQ(dialog->GetTitle(), " Orvanta Login");
  const std::pair<const char*, const char*> labels[] = {
      {"ID_STATICTEXT1", "UserName: "},
      {"ID_STATICTEXT2", "Password: "},
      {"ID_STATICTEXT3", "Server Address: "},
  };
  for (const auto& [name, text] : labels) {
    auto* label = Control<wxStaticText>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->GetLabel(), text);
  }
  for (const char* name : {"ID_M_USERNAME", "ID_M_PASSWORD", "ID_M_SERVERADDRESS"})
    ASSERT_NE(Control<wxTextCtrl>(name), nullptr) << name;
  EXPECT_TRUE(Control<wxTextCtrl>("ID_M_PASSWORD")->HasFlag(wxTE_PASSWORD));
  EXPECT_FALSE(Control<wxTextCtrl>("ID_M_USERNAME")->HasFlag(wxTE_PASSWORD));
  EXPECT_EQ(Control<wxTextCtrl>("ID_M_USERNAME")->GetSize().GetWidth(), 180);
  EXPECT_TRUE(dialog->GetServerAddress().EndsWith("/"));
  auto* check = Control<wxCheckBox>("ID_CHECKBOX");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->GetLabel(), "Set the Login Server as the Lesson Server");
  EXPECT_FALSE(dialog->IsLessonServerChecked());
  const std::tuple<const char*, const char*, int> buttons[] = {{"ID_M_BUTTONOK", "Ok", 5100},
                                                               {"ID_M_BUTTONEXIT", "Exit", 5101}};
  for (const auto& [name, text, id] : buttons) {
    auto* button = Control<wxButton>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->GetLabel(), text);
    EXPECT_EQ(button->GetId(), id);
  }
}

// What the dialog shows: every label, field and button whole at the
// platform's font, the default server address included.
TEST_F(LoginDialog, PictureShowsEveryTextWhole) {
  Control<wxTextCtrl>("ID_M_USERNAME")->SetValue("anna");
  dialog->Show();
  ASSERT_TRUE(guitest::RunUntil([&] { return dialog->IsShownOnScreen(); }));
  guitest::Flush();
  const std::string picture = guitest::OutputFolder() + "/login-dialog.png";
  ASSERT_TRUE(guitest::SaveWindowPicture(dialog, picture));
  for (const std::string& cut : guitest::CutTexts(dialog)) ADD_FAILURE() << cut;
  // The username field's width may grow past 180 at the platform's font, but never shrinks below
  // it.
  EXPECT_GE(Control<wxTextCtrl>("ID_M_USERNAME")->GetSize().GetWidth(), 180);
  dialog->Hide();
}

// Return typed in a field ends the dialog as Ok does: Ok is the default
// button. The key goes through the X server, as a keyboard's would.
TEST_F(LoginDialog, ReturnInAFieldPressesOk) {
  auto* ok = Control<wxButton>("ID_M_BUTTONOK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(dialog->GetDefaultItem(), ok);
  for (const char* field : {"ID_M_USERNAME", "ID_M_PASSWORD", "ID_M_SERVERADDRESS"}) {
    SCOPED_TRACE(field);
    auto* text = Control<wxTextCtrl>(field);
    Control<wxTextCtrl>("ID_M_USERNAME")->SetValue("anna");
    Control<wxTextCtrl>("ID_M_PASSWORD")->SetValue("viola");
    // Types Return once the field has the keyboard; gives up (Abort) after
    // the test's time limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20 * guitest::SlowdownFactor());
    bool typed = false;
    wxTimer looker;
    // The timer ticks every 20 ms. It does nothing until the dialog is modal, aborts once past the
    // deadline, and while the field lacks focus it raises the dialog and focuses the field,
    // retrying on the next tick. It types Return only once.
    looker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (!dialog->IsModal()) return;
      if (std::chrono::steady_clock::now() > end) {
        // wxID_ABORT makes ShowModal's wxID_OK expectation fail instead of hanging the run.
        dialog->EndModal(wxID_ABORT);
        return;
      }
      if (typed) return;
      if (wxWindow::FindFocus() != text) {
        dialog->Raise();
        text->SetFocus();
        return;
      }
      typed = true;
      wxUIActionSimulator().Char(WXK_RETURN);
    });
    looker.Start(20);
    EXPECT_EQ(dialog->ShowModal(), wxID_OK);
    looker.Stop();
    EXPECT_TRUE(typed);
  }
}

TEST_F(LoginDialog, OnlyAFinal200LogsIn) {
  // Only 200 logs in; a 302 counts as a refusal, and 0 means no answer was received, which is
  // reported as unreachable.
  const std::pair<long, bool> cases[] = {{200, true}, {403, false}, {302, false}, {500, false}, {0, false}};
  const std::string refused = "Message: Login to server... failed!\nThe server refused the user name or the password";
  // Typed texts reach the form as UTF-8, beyond Latin-1 too.
  Control<wxTextCtrl>("ID_M_USERNAME")->SetValue(wxString::FromUTF8("anna \xCE\xA9"));
  Control<wxTextCtrl>("ID_M_PASSWORD")->SetValue(wxString::From8BitData("a&b=c\xE9"));
  Control<wxTextCtrl>("ID_M_SERVERADDRESS")->SetValue("http://school:9000/");
  for (const auto& [code, accepted] : cases) {
    SCOPED_TRACE(code);
    LoginRequest seen;
    // code is copied into the lambda so each case's poster returns its own status. The request is
    // kept so the URL and body can be checked.
    dialog->SetPoster([&, c = code](const LoginRequest& request, TransferMonitor*) {
      seen = request;
      return c;
    });
    prompter.messages.clear();
    EXPECT_EQ(dialog->Login(), accepted);
    EXPECT_EQ(seen.url, "http://school:9000/schools/login/index.php");
    EXPECT_EQ(seen.body, "user-id=anna+%CE%A9&password=a%26b%3Dc%C3%A9");
    ASSERT_EQ(prompter.messages.size(), 1u);
    if (accepted) {
      EXPECT_EQ(prompter.messages[0], "Message: Login to server... success!");
    } else if (code > 0) {
      // A refusal appends the status code, so 403 gives refused + " (it answered 403).".
      EXPECT_EQ(prompter.messages[0], refused + " (it answered " + std::to_string(code) + ").");
    } else {
      EXPECT_EQ(prompter.messages[0], "Message: Login to server... failed!\nThe server could not be reached.");
    }
    // A failure cause is present exactly when the login was not accepted.
    EXPECT_EQ(dialog->FailureCause().empty(), accepted);
  }
}

TEST_F(LoginDialog, HangingLoginIsCancelledFromTheProgressDialog) {
  // OnProgress returns false once the user cancels, which ends the loop. The 120-second cap only
  // stops a stuck test; the under-100-seconds check below shows that Cancel, not the cap, ended
  // it.
  dialog->SetPoster([](const LoginRequest&, TransferMonitor* monitor) {
    // Like a server that never answers: only cancelling ends it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (monitor->OnProgress(0, 0) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0L;
  });
  // Queued before Login, so it runs from inside the progress dialog's event loop.
  wxTheApp->CallAfter(&CancelProgressWhenShown);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dialog->Login());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
  EXPECT_EQ(prompter.messages,
            std::vector<std::string>{"Message: Login to server... failed!\nThe login was cancelled."});
}

// The window's close button during a transfer: the toolkit drops the
// request of a disabled window, so the progress box says why nothing
// closes and what to do; the window stays.
TEST_F(LoginDialog, CloseDuringATransferIsToldInTheProgressBox) {
  std::string said;
  // On its first tick with a progress box up, it sends the window a close request. On later ticks
  // it reads the box's message until the close text appears, then stops and presses Cancel.
  struct CloseThenCancel : wxTimer {
    CloseThenCancel(wxWindow* window, std::string* said) : window_(window), said_(said) { Start(20); }
    void Notify() override {
      for (wxWindow* w : wxTopLevelWindows) {
        auto* box = dynamic_cast<wxGenericProgressDialog*>(w);
        if (!box) continue;
        if (!asked_) {
          // What the window's close button sends.
          gboolean handled = FALSE;
          // Emits GTK's "delete-event" on the window's native widget, the signal the title bar's
          // close button sends; handled receives the handler's answer.
          g_signal_emit_by_name(G_OBJECT(window_->GetHandle()), "delete-event", nullptr, &handled);
          asked_ = true;
          return;
        }
        *said_ = ToStdString(box->GetMessage());
        if (said_->find(kCloseDuringTransferText) == std::string::npos) return;
        Stop();
        CancelProgressWhenShown();
        return;
      }
    }
    wxWindow* window_;
    std::string* said_;
    bool asked_ = false;
  } closer(dialog, &said);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const bool finished = RunTransfer(dialog, "Download", "Downloading song.zip...", [&](TransferMonitor* m) {
    while (m->OnProgress(0, 0) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_FALSE(finished);
  // The close text is added on a new line after the transfer's own message.
  EXPECT_EQ(said, std::string("Downloading song.zip...\n") + kCloseDuringTransferText);
  EXPECT_TRUE(dialog->IsShown() || !dialog->IsBeingDeleted());
}

TEST_F(LoginDialog, WindowHandlesItsEventsWhileATransferRuns) {
  std::atomic<bool> handled{false};
  std::atomic<bool> sawIt{false};
  // The worker waits for a call that only the GUI thread's event loop runs.
  const bool finished = RunTransfer(dialog, "Download", "Downloading...", [&](TransferMonitor* m) {
    wxTheApp->CallAfter([&] { handled = true; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!handled && std::chrono::steady_clock::now() < end) {
      // Reports 10 of 100 on each pass, so the progress dialog keeps being updated while the
      // worker waits.
      m->OnProgress(10, 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sawIt = handled.load();
  });
  // finished is true because the worker returned without a cancel.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(sawIt);
}

}  // namespace

}  // namespace quendra
