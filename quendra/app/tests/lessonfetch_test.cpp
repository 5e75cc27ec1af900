// Fetching a role's material from a local web server behind the progress
// dialog: the file arrives, and a cancelled download leaves nothing.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "quendra/app/lessonfetch.h"
#include "quendra/services/curltransfer.h"
#include "quendra/services/texthelpers.h"
#include "tools/testsupport/gui/guitestsupport.h"
#include "tools/testsupport/localservers.h"
#include "tools/testsupport/testsupport.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the progress dialog's elapsed time has left 0:00:00.
bool ElapsedTimeShown(wxWindow* dialog) {
  for (wxWindow* child : dialog->GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    const std::string label = text ? ToStdString(text->GetLabel()) : "";
    if (label.size() == 7 && label.rfind("0:00:", 0) == 0 && label != "0:00:00") return true;
  }
  return false;
}

// Presses Cancel of the progress dialog once it shows time passing (or,
// should it never, after a generous wait, so that the test ends and reports
// it). Looks on a timer, which also fires inside the dialog's loop.
class CancelWhenTimeShown : public wxTimer {
 public:
  explicit CancelWhenTimeShown(std::chrono::seconds patience) : deadline_(std::chrono::steady_clock::now() + patience) {
    Start(20);
  }
  bool sawTimePass = false;
  std::string message;  // what the dialog says it does

  void Notify() override {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxGenericProgressDialog*>(w);
      if (!dialog) continue;
      message = ToStdString(dialog->GetMessage());
      sawTimePass = ElapsedTimeShown(dialog);
      if (!sawTimePass && std::chrono::steady_clock::now() < deadline_) return;
      if (wxWindow* cancel = dialog->FindWindow(wxID_CANCEL)) {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(cancel);
        cancel->GetEventHandler()->ProcessEvent(click);
        Stop();
      }
      return;
    }
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
};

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
  ASSERT_EQ(FetchLessonMaterial(nullptr, service, ToWxString(web->HttpUrl("/quartet.pat")), "quartet.pat", "", "anna",
                                "Violin"),
            FetchOutcome::kDone);
  EXPECT_EQ(fs::file_size(dir.path() / "Patch" / "quartet" / "quartet.pat"), content.size());

  // A server that answers with a header promising 1000 bytes and then
  // sends nothing: only Cancel ends the download.
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(9093);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  std::thread server([silent] {
    const int fd = accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    if (recv(fd, buffer, sizeof buffer, 0) > 0) {
      const char header[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
      if (send(fd, header, sizeof header - 1, MSG_NOSIGNAL) > 0) {
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }  // until the client goes
      }
    }
    close(fd);
  });
  const TransferSettings saved = TransferSettings::Defaults();
  TransferSettings patient = saved;
  patient.stallSeconds = 3600;  // no time-out ends it first
  TransferSettings::SetDefaults(patient);
  // The download stalls before its first byte of content: the dialog's
  // elapsed time still runs. It names the archive it fetches, not the
  // role's file inside.
  CancelWhenTimeShown canceller(std::chrono::seconds(30 * guitest::SlowdownFactor()));
  EXPECT_EQ(FetchLessonMaterial(nullptr, service, "http://127.0.0.1:9093/song.zip", "song.pat", "", "anna", "Violin"),
            FetchOutcome::kCancelled);
  EXPECT_TRUE(canceller.sawTimePass);
  EXPECT_EQ(canceller.message, "Downloading song.zip...");
  EXPECT_FALSE(fs::exists(dir.path() / "Patch" / "song"));
  EXPECT_EQ(FolderNames(dir.path() / "Patch"), std::vector<std::string>{"quartet"});
  TransferSettings::SetDefaults(saved);
  shutdown(silent, SHUT_RDWR);  // ends a wait for a connection that never came
  server.join();
  close(silent);
}

}  // namespace

}  // namespace quendra
