// Fetching a role's material from a local web server behind the progress
// dialog: the file arrives, and a cancelled download leaves nothing.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "curltransfer.h"
#include "guitestsupport.h"
#include "lessonfetch.h"
#include "localservers.h"
#include "testsupport.h"
#include "texthelpers.h"

namespace fs = std::filesystem;

namespace {

void CancelProgressWhenShown() {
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

class FetchMaterial : public guitest::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    web = std::make_unique<testsupport::LocalWebServer>(dir.path() / "server");
    service.SetDownloadFolder(ToWxString((dir.path() / "Patch").string()));
  }
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::LocalWebServer> web;
  DistributeLessonService service{false, ""};
};

TEST_F(FetchMaterial, ArrivesOrIsCancelledWithNothingLeft) {
  const std::string content(3 << 20, 'q');
  std::ofstream(web->DocRoot() / "quartet.pat", std::ios::binary) << content;
  ASSERT_TRUE(FetchLessonMaterial(nullptr, service, ToWxString(web->HttpUrl("/quartet.pat")),
                                  "quartet.pat", "", "anna", "Violin"));
  EXPECT_EQ(fs::file_size(dir.path() / "Patch" / "quartet" / "quartet.pat"), content.size());

  // A server that takes the connection and never answers: only Cancel ends
  // the download.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(9093);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  const TransferSettings saved = TransferSettings::Defaults();
  TransferSettings patient = saved;
  patient.stallSeconds = 3600;  // no time-out ends it first
  TransferSettings::SetDefaults(patient);
  wxTheApp->CallAfter(&CancelProgressWhenShown);
  EXPECT_FALSE(FetchLessonMaterial(nullptr, service, "http://127.0.0.1:9093/song.pat", "song.pat",
                                   "", "anna", "Violin"));
  EXPECT_FALSE(fs::exists(dir.path() / "Patch" / "song" / "song.pat"));
  TransferSettings::SetDefaults(saved);
  close(silent);
}

}  // namespace
