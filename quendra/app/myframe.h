#pragma once
// MyFrame: the client's main window and the top layer of its cooperative
// stack (a Layer<MyFrame> above the CSCW layer).
//
// Owns: the layer (and so the stack's command and event workers), the lower
// layer (CSCWPeer in the program, a stand-in in tests), the lesson service
// and the file logger. The toolkit owns the windows: menus, status bar,
// panels, the error window and the log viewer, through their parents.
//
// Life cycle: the constructor builds everything in a fixed order and can
// stop early (no lesson schema, "Log" not a folder); IsBuilt() tells, and
// the caller then destroys the hidden frame. Only a completely built frame
// starts its workers. The destructor stops them first (no layer handler runs
// after that), logs out when logged in, deletes the lower layer (which stops
// every thread below), then the service and the logger; the windows go last.
//
// Threads: layer event handlers run on the event worker; each copies what
// it needs from the event and hands the rest to the GUI thread (CallAfter),
// in event order. Everything else runs on the GUI thread.
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cscw/core/layer.h"
#include "quendra/logic/lowerlayer.h"
#include "quendra/logic/mainwindowstate.h"
#include "quendra/services/lesson.h"
#include "quendra/services/prompter.h"

namespace cscw {
class Logger;
}  // namespace cscw

namespace shell {
class ProcessLauncher;
}  // namespace shell

namespace quendra {

class DistributeLessonService;
class ErrorLogFrame;
class TransferMonitor;
struct LoginRequest;
class RoleWorkflow;
struct RoleItemKey;
class LessonPanel;
class LessonRolePanel;
class MyLogFrame;

// What the program gives a main window besides its command line; tests put
// a recording lower layer and prompter here.
struct FrameOptions {
  LowerLayerFactory lowerLayer;  // empty: the real cooperative stack
  Prompter* prompter = nullptr;  // empty: message boxes
  // Sends the login dialog's request (see LoginDlg::Poster); empty: the
  // school server over HTTP.
  std::function<long(const LoginRequest&, TransferMonitor*)> loginPoster;
  // Starts the browser and the role's program; empty: posix_spawn.
  shell::ProcessLauncher* launcher = nullptr;
  // The folder whose "Patch" receives the role material; empty: the folder
  // of the running program.
  std::string programFolder;
};

class MyFrame : public wxFrame {
 public:
  MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size, long style, int argc, char** argv,
          const FrameOptions& options = FrameOptions());
  ~MyFrame() override;

  // True when construction ran to its end.
  bool IsBuilt() const { return built_; }
  // The least size asked for, grown to what the content needs at the
  // platform's font.
  void SetMinSize(const wxSize& size) override;

  void CreateLessonFolders();
  // An application line of the log file for the current time.
  std::string FormatAppLogLine(const std::string& userName, const std::string& group, const std::string& role,
                               const std::string& text) const;
  // Writes an application line (user name, "QD_Group", role, text).
  void WriteAppLogLine(const std::string& role, const std::string& text);

  // --- layer event handlers (event worker) ---
  virtual void OnUserAdded(cscw::StatusEvent* event);
  virtual void OnUserRemoved(cscw::StatusEvent* event);
  virtual void OnJoinError(cscw::StatusEvent* event);
  virtual void OnGroupCreated(cscw::StatusEvent* event);
  virtual void OnGroupRemoved(cscw::StatusEvent* event);
  virtual void OnUnnamedEvent(cscw::StatusEvent* event);  // no name is registered for it
  virtual void OnGroupJoined(cscw::StatusEvent* event);
  virtual void OnGroupLeft(cscw::StatusEvent* event);
  virtual void OnExtMessage(cscw::MessageEvent* event);
  virtual void OnExtCommand(cscw::MessageEvent* event);
  virtual void OnAddToContext(cscw::StatusEvent* event);
  virtual void OnRemoveFromContext(cscw::StatusEvent* event);
  virtual void OnValidationRequest(cscw::MessageEvent* event);
  virtual void OnCommunicationError(cscw::InfoEvent* event);
  virtual void OnConnectionError(cscw::InfoEvent* event);
  virtual void OnDebugMessage(cscw::InfoEvent* event);
  virtual void OnInfoMessage(cscw::InfoEvent* event);
  virtual void OnFatalError(cscw::InfoEvent* event);
  virtual void OnPeerConnected(cscw::StatusEvent* event);
  virtual void OnPeerDisconnected(cscw::StatusEvent* event);
  virtual void OnSelectNetworkIntrface(cscw::StatusEvent* event);

  // --- connection flow (GUI thread) ---
  bool LoginToServer();
  void StartLocalSession(const std::string& userName, const std::string& lessonPath, const std::string& text4,
                         const std::string& text5, const std::string& text6);
  void OpenConnection();
  void JoinOrCreateGroup();
  void DisconnectSession();

  // --- lessons in the group and starting a role (GUI thread) ---
  void OpenLessonLocally(const LessonPtr& lesson);
  void OpenReceivedLesson(const std::string& path, const std::string& owner);
  void RefreshRoleTree();
  bool IsSingleActiveLesson(const std::string& fileName) const;
  void CloseLesson(const LessonPtr& lesson);
  // True when the material arrived. The address and the file name are UTF-8.
  bool DownloadRoleMaterial(const std::string& address, const std::string& fileName, const std::string& parameters,
                            const std::string& userName, const std::string& roleName);

  // --- for tests and the workflow ---
  // The frame's event side: where the layer below hands its events.
  cscw::Handler& EventSide() { return layer_; }
  // The frame's command side: what it posts goes through here, in order.
  cscw::CmdHandler& CommandSide() { return layer_; }
  const MainWindowState& State() const { return state_; }
  const std::string& GetUserName() const { return session_.userName; }
  const std::string& GetLessonPath() const { return lessonPath_; }
  bool IsLoggedIn() const { return session_.loggedIn; }
  bool IsOffline() const { return session_.offline; }
  bool IsLocalMode() const { return session_.localMode; }
  // The role this user holds (the held-role record).
  bool IsRoleHeld() const;
  // Where the role material goes: the program folder followed by "/Patch".
  std::string DownloadFolder() const;
  ErrorLogFrame* GetErrorWindow() const { return errorWindow_; }
  LessonPanel* GetLessonPanel() const { return lessonPanel_; }
  LessonRolePanel* GetRolePanel() const { return rolePanel_; }
  DistributeLessonService* GetLessonService() const { return service_.get(); }
  cscw::Logger* GetLogger() const { return logger_.get(); }
  MyLogFrame* GetLogViewer() const { return logViewer_; }

 private:
  // --- window events (GUI thread) ---
  void OnQuit(wxCommandEvent& event);
  void OnConnect(wxCommandEvent& event);
  void OnDisconnect(wxCommandEvent& event);
  void OnOpenLesson(wxCommandEvent& event);
  void OnCloseLesson(wxCommandEvent& event);
  void OnLogFile(wxCommandEvent& event);
  void OnErrorWindow(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnStartLesson(wxCommandEvent& event);
  void OnWebPage(wxCommandEvent& event);
  void OnLessonSelected(wxCommandEvent& event);
  void OnRoleSelected(wxTreeEvent& event);
  void OnSetNetworkInterface(wxCommandEvent& event);

  void RegisterEvents();
  // The role item of the tree for an item key (lesson text, owner, role).
  wxTreeItemId FindRoleItem(const RoleItemKey& key) const;
  // The folder that lessons are read from and received into.
  std::string LessonFolder() const;
  void EnableWebPageFor(const Lesson& lesson);
  void BuildMenus();
  // Runs `work` on the GUI thread after the work handed over before it.
  void OnGuiThread(std::function<void()> work);
  // Brings the status bar, the menus and the error window up to date.
  void ShowState();
  // The prompter's questions and messages (the texts' bytes kept).
  void Inform(const std::string& text, const std::string& caption);
  bool AskYesNo(const std::string& text, const std::string& caption);
  // Names the user and the host in this window's title and the error
  // window's.
  void ShowTitle();
  // Reports a start-up problem that ends the program.
  void ReportStartFailure(const std::string& text, const std::string& caption);

  // How a thread outside the toolkit (a process watcher) reaches this
  // window: Call hands work to the GUI thread while the window lives; the
  // destructor cuts the link first, so later calls do nothing.
  class FrameLink {
   public:
    explicit FrameLink(MyFrame* frame) : frame_(frame) {}
    void Call(std::function<void(MyFrame&)> work);
    void Cut();

   private:
    std::mutex mutex_;
    MyFrame* frame_;
  };

  // Declaration order is destruction order in reverse: the layer is built
  // first (it takes the stack's workers) and destroyed last.
  cscw::Layer<MyFrame> layer_;
  MainWindowState state_;
  wxTimer joinRetry_;  // the join again after a user name still in use
  // The session record: user name, mode and login, kept in state_ alone.
  const Session& session_ = state_.GetSession();
  wxMenu* fileMenu_ = nullptr;
  wxMenu* connectionMenu_ = nullptr;
  wxMenu* logMenu_ = nullptr;
  wxMenu* helpMenu_ = nullptr;
  wxMenuBar* menuBar_ = nullptr;
  wxStatusBar* statusBar_ = nullptr;
  std::string webPage_;
  std::string modeWord_;
  std::string serverAddress_;
  std::string lessonUrl_;
  std::string lessonPath_;
  std::string text4_, text5_, text6_;
  std::string programFolder_;
  std::function<long(const LoginRequest&, TransferMonitor*)> loginPoster_;
  shell::ProcessLauncher* launcher_ = nullptr;
  std::unique_ptr<shell::ProcessLauncher> ownLauncher_;
  std::vector<std::pair<std::string, std::string>> receivedContext_;  // (file name, owner)
  LessonRolePanel* rolePanel_ = nullptr;
  LessonPanel* lessonPanel_ = nullptr;
  MyLogFrame* logViewer_ = nullptr;
  ErrorLogFrame* errorWindow_ = nullptr;
  std::unique_ptr<Prompter> ownPrompter_;  // the message boxes
  Prompter* prompter_ = nullptr;
  std::unique_ptr<LowerLayer> lower_;
  std::unique_ptr<DistributeLessonService> service_;
  std::unique_ptr<cscw::Logger> logger_;
  // The role table and held role; it draws through roleView_ on this
  // window's tree, buttons and status bar, on the GUI thread only.
  class FrameRoleView;
  std::unique_ptr<FrameRoleView> roleView_;
  std::unique_ptr<RoleWorkflow> roles_;
  bool built_ = false;
  std::shared_ptr<FrameLink> link_ = std::make_shared<FrameLink>(this);
  // The address chosen for the P2P layer; empty: this host's own.
  std::string chosenAddress_;
  // Whether the log viewer and the error window were placed over this
  // window yet (the first showing; then they stay where the user puts them).
  bool logViewerPlaced_ = false;
  bool errorWindowPlaced_ = false;

  wxDECLARE_EVENT_TABLE();
};

}  // namespace quendra
