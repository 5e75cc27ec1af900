/*
 * Answers each Prompter question with a blocking wxMessageBox, turning the button set and icon
 * into style flags and the pressed button back into an Answer.
 */
#include "messageboxprompter.h"

#include <wx/msgdlg.h>

#include "texthelpers.h"

Prompter::Answer MessageBoxPrompter::Ask(const std::string& text, const std::string& caption, Buttons buttons,
                                         Icon icon) {
  long style = buttons == Buttons::YesNo ? wxYES_NO : wxOK;
  switch (icon) {
    case Icon::Information: style |= wxICON_INFORMATION; break;
    case Icon::Question: style |= wxICON_QUESTION; break;
    case Icon::Exclamation: style |= wxICON_EXCLAMATION; break;
    case Icon::Error: style |= wxICON_ERROR; break;
  }
  const int answer = wxMessageBox(ToWxString(text), ToWxString(caption), style, parent_);
  // Any result other than Yes or No, such as OK or closing the box, counts as Ok.
  if (answer == wxYES) return Answer::Yes;
  if (answer == wxNO) return Answer::No;
  return Answer::Ok;
}
