#pragma once
// LessonPanel: the left half of the main window: the user name, the logo,
// the list of local lessons with the information text of the selected one,
// and the buttons "Open Lesson" (400), "Close Lesson" (402) and "Web Page"
// (405), which start disabled.
//
// Uses the lesson service (not owned) to load the list; row i of the list
// box (404) is lesson i of the service's local list. The panel handles no
// events: its controls' events go up to the main window. GUI thread only.
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <string>

#include "quendra/app/controlids.h"
#include "quendra/services/distributelessonservice.h"

namespace quendra {

class LessonPanel : public wxPanel {
 public:
  // useFolder: load from `folder` (the install folder when it is empty);
  // otherwise from "Lesson" in the working folder.
  LessonPanel(DistributeLessonService* service, wxWindow* parent, const wxPoint& pos, const wxSize& size,
              bool useFolder, const wxString& folder);

  bool IsLessonListLoaded() const { return loaded_; }
  bool LoadLocalLessonList();
  bool LoadLessonListFromFolder(const wxString& folder);
  void SetLessonInfo(const wxString& text);
  void SetLessonInfoEditable(bool editable);
  int GetSelectedLesson() const;
  void SetLessonSelection(int index, bool select);
  void SetUserName(const std::string& name);

  // Controls, for the main window and the tests.
  wxListBox* GetLessonList() const { return lessonList_; }
  wxTextCtrl* GetLessonInfo() const { return lessonInfo_; }
  wxTextCtrl* GetUserNameBox() const { return userName_; }
  wxButton* GetOpenButton() const { return openButton_; }
  wxButton* GetCloseButton() const { return closeButton_; }
  wxButton* GetWebPageButton() const { return webButton_; }

 private:
  bool ShowList(const LessonList* list);

  DistributeLessonService* service_;
  wxTextCtrl* lessonInfo_;
  wxListBox* lessonList_;
  bool loaded_ = false;
  wxTextCtrl* userName_;
  bool useFolder_;
  wxString folder_;
  wxButton* openButton_;
  wxButton* closeButton_;
  wxButton* webButton_;
};

}  // namespace quendra
