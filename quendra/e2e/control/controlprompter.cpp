/*
 * Turns each prompt the window makes into one report line for the test. A question takes the next
 * queued answer, or yes when none is queued, and a file choice always comes back cancelled.
 */
#include "quendra/e2e/control/controlprompter.h"

#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

// Line breaks would split a report line: they are shown as "\n".
std::string OneLine(const wxString& text) {
  std::string out;
  for (char c : ToStdString(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool ControlPrompter::AskYesNo(const wxString& text, const wxString& caption) {
  bool yes = true;
  if (!answers_.empty()) {
    // Queued answers are used once each, in the order the test queued them.
    yes = answers_.front();
    answers_.pop_front();
  }
  reporter_("ASK " + OneLine(caption) + "|" + OneLine(text) + "|" + (yes ? "yes" : "no"));
  return yes;
}

void ControlPrompter::Inform(const wxString& text, const wxString& caption) {
  reporter_("INFORM " + OneLine(caption) + "|" + OneLine(text));
}

// `chosen` is never written; the caller only sees a cancelled choice.
bool ControlPrompter::ChooseFile(const wxString& title, const wxString&, const wxString&, const wxString&, wxString*) {
  reporter_("CHOOSEFILE " + OneLine(title) + "|cancelled");
  return false;
}

}  // namespace quendra
