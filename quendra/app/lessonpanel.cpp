#include "quendra/app/lessonpanel.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>

#include "quendra/services/texthelpers.h"

namespace quendra {

namespace {

// The 157 by 65 logo: the program's name on a blue band.
wxBitmap MakeLogo() {
  wxBitmap logo(157, 65, 24);
  wxMemoryDC dc(logo);
  dc.SetBackground(wxBrush(wxColour(0, 79, 223)));
  dc.Clear();
  dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(0, 50, 157, 4);
  wxFont font(wxFontInfo(20).Bold());
  dc.SetFont(font);
  dc.SetTextForeground(*wxWHITE);
  const wxString name = "Orvanta";
  wxSize extent = dc.GetTextExtent(name);
  dc.DrawText(name, (157 - extent.x) / 2, (50 - extent.y) / 2);
  dc.SelectObject(wxNullBitmap);
  return logo;
}

// What the list shows at least without scrolling, and the lines the
// information text shows: a lesson's Note of some sixty words, wrapped,
// whole at the panel's least width.
constexpr int kListRows = 4;
constexpr int kInfoLines = 7;
// A list row is the text's height and the row's padding; the boxes add
// their frame.
constexpr int kRowPadding = 8;
constexpr int kBoxFrame = 8;

}  // namespace

LessonPanel::LessonPanel(DistributeLessonService* service, wxWindow* parent, const wxPoint& pos, const wxSize& size,
                         bool useFolder, const wxString& folder)
    : wxPanel(parent, ID_LESSON_PANEL, pos, size, wxTAB_TRAVERSAL | wxNO_BORDER),
      service_(service),
      useFolder_(useFolder),
      folder_(folder) {
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* userBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "User Name"), wxVERTICAL);
  userName_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_READONLY | wxTE_CENTRE);
  wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  userName_->SetFont(bold);
  userName_->SetForegroundColour(wxColour(0, 79, 223));
  userName_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  userBox->Add(userName_, 0, wxALL | wxEXPAND, 5);
  column->Add(userBox, 0, wxEXPAND | wxALL, 5);

  column->Add(new wxStaticBitmap(this, wxID_ANY, MakeLogo()), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  auto* listBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Local Lesson List"), wxVERTICAL);
  lessonList_ = new wxListBox(this, ID_LESSON_LIST);
  lessonList_->SetMinSize(wxSize(-1, kListRows * (lessonList_->GetCharHeight() + kRowPadding) + kBoxFrame));
  listBox->Add(lessonList_, 2, wxALL | wxEXPAND, 5);
  lessonInfo_ = new wxTextCtrl(this, wxID_ANY, "< Lesson info >", wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxSUNKEN_BORDER);
  // A height of whole lines, kept as the window grows (the list takes what
  // is added), so no line shows cut in half.
  const int lineHeight = lessonInfo_->GetTextExtent("Ag").y;
  lessonInfo_->SetMinSize(wxSize(-1, lessonInfo_->GetSizeFromTextSize(1, kInfoLines * lineHeight).y));
  listBox->Add(lessonInfo_, 0, wxALL | wxEXPAND, 5);
  auto* grid = new wxGridSizer(2, 2, 0, 0);
  openButton_ = new wxButton(this, ID_OPEN_LESSON, "Open Lesson");
  closeButton_ = new wxButton(this, ID_CLOSE_LESSON, "Close Lesson");
  webButton_ = new wxButton(this, ID_WEB_PAGE, "Web Page");
  for (wxButton* b : {openButton_, closeButton_, webButton_}) {
    grid->Add(b, 0, wxALL | wxEXPAND, 5);
    b->Disable();
  }
  listBox->Add(grid, 0, wxALL | wxEXPAND, 5);
  column->Add(listBox, 1, wxEXPAND | wxALL, 5);
  SetSizer(column);

  if (useFolder_) {
    wxString from = folder_;
    if (from.empty()) from = InstallFolder();
    loaded_ = LoadLessonListFromFolder(from);
  } else {
    loaded_ = LoadLocalLessonList();
  }
}

bool LessonPanel::ShowList(const LessonList* list) {
  lessonList_->Clear();
  if (!list) return false;
  // A Description that a peer sent may hold line breaks: one row each.
  for (const LessonPtr& lesson : *list) lessonList_->Append(SingleLine(lesson->GetDescription()));
  return true;
}

bool LessonPanel::LoadLocalLessonList() { return ShowList(service_->LoadLocalLessons()); }

bool LessonPanel::LoadLessonListFromFolder(const wxString& folder) {
  return ShowList(service_->LoadLessonsFromFolder(folder));
}

void LessonPanel::SetLessonInfo(const wxString& text) { lessonInfo_->SetValue(text); }

void LessonPanel::SetLessonInfoEditable(bool editable) { lessonInfo_->SetEditable(editable); }

int LessonPanel::GetSelectedLesson() const { return lessonList_->GetSelection(); }

void LessonPanel::SetLessonSelection(int index, bool select) {
  if (index >= 0 && index < static_cast<int>(lessonList_->GetCount())) lessonList_->SetSelection(index, select);
}

void LessonPanel::SetUserName(const std::string& name) { userName_->SetValue(ToWxString(name)); }

}  // namespace quendra
