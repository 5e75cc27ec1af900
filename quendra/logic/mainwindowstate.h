#pragma once
// MainWindowState: what the main window shows and decides in answer to the
// events of the layers below it, without any window: the four status fields,
// the member count, the Connect and Disconnect menu states, the lines for
// the error window, and the group step after the connection.
//
// The window copies what it needs out of each event on its event worker and
// applies it here on the GUI thread, in the order the events came; then it
// shows the result. So this class needs no lock: one thread uses it.
#include <cstdint>
#include <string>
#include <vector>

#include "cscw/core/events.h"
#include "quendra/logic/session.h"

namespace quendra {

class MainWindowState {
 public:
  static constexpr int kFieldCount = 4;
  // Status fields: progress and errors; welcome and join errors;
  // connection state; member count.
  enum Field { Progress = 0, Welcome = 1, Connection = 2, Members = 3 };

  explicit MainWindowState(bool localMode = false);

  // --- start-up ---
  void SetLocalMode(bool localMode);
  bool LocalMode() const { return session_.localMode; }
  // Field 1 "Welcome to Quendra!", field 2 "Disconnected", field 3 the count.
  void ShowWelcome();

  // --- what the window shows ---
  const std::string& FieldText(int field) const { return fields_[field]; }
  void SetFieldText(int field, const std::string& text);
  int32_t MemberCount() const { return memberCount_; }
  void SetMemberCount(int32_t count);
  bool ConnectEnabled() const { return connectEnabled_; }
  bool DisconnectEnabled() const { return disconnectEnabled_; }
  void SetConnectEnabled(bool on) { connectEnabled_ = on; }
  void SetDisconnectEnabled(bool on) { disconnectEnabled_ = on; }
  // Lines for the error window since the last call ("LEVEL: text").
  std::vector<std::string> TakeErrorLines();
  // An action the window refused: the text goes to field 0, where the user
  // looks, and as an "ERROR" line to the error window.
  void Refuse(const std::string& text);
  // The same with a short text for field 0, which shows it whole, and the
  // whole story for the error window.
  void Refuse(const std::string& shown, const std::string& detail);
  // A failure that leaves the status fields as they are: an "ERROR" line
  // for the error window only.
  void ReportError(const std::string& text) { AddErrorLine("ERROR", text); }
  // The texts that fields 1 to 3 can show (field 3: the widest count it is
  // sized for); the window makes those fields wide enough for each.
  static std::vector<std::string> FixedFieldTexts(int field);

  // --- the session: the one record the window and the role workflow read ---
  const Session& GetSession() const { return session_; }
  const std::string& UserName() const { return session_.userName; }
  void SetUserName(const std::string& name) { session_.userName = name; }
  void SetLoginName(const std::string& name) { session_.loginName = name; }
  void SetUserFromCommandLine(bool on) { session_.userFromCommandLine = on; }
  // Logged in and online, or logged out and offline.
  void OpenSession() { session_.Open(); }
  void CloseSession() { session_.Close(); }

  // --- flags that the connection flow reads and sets ---
  bool FirstUserAdded() const { return firstUserAdded_; }
  void SetFirstUserAdded(bool on) { firstUserAdded_ = on; }
  bool OwnGroupCreated() const { return ownGroupCreated_; }
  void SetOwnGroupCreated(bool on) { ownGroupCreated_ = on; }

  // --- the layer events ---
  void OnConnectionError(const std::string& level, const std::string& text);
  void OnCommunicationError(const std::string& level, const std::string& text);
  // "OnDebugMessage", "OnInfoMessage", "OnFatalError": an error-window line.
  // An info message answering a command the layer refused: an error line,
  // and the text in the progress field, where the user is looking.
  void OnRefusal(const std::string& level, const std::string& text);
  void OnMessage(const std::string& level, const std::string& text);
  void OnPeerConnected();
  void OnPeerDisconnected();
  void OnGroupCreated(const std::string& groupName);
  // `source`: the nickname of the peer the event came from. A departing
  // administrator's groups are withdrawn after (or before) its leaving is
  // reported; that withdrawal does not hide the leaving from field 0.
  void OnGroupRemoved(const std::string& source = "");
  void OnUserAdded(const std::string& userName);
  void OnUserRemoved(const std::string& userName, const std::string& source = "");
  // This peer left its group: by its own leave, or moving to the group of
  // one name that won after a network cut (or joining its group again after
  // its administrator dropped it). The count starts again with the members
  // the next join brings.
  void OnGroupLeft();
  // After a crash the earlier session holds the user name until the group
  // notices it has gone: a join from a new key is refused with 1 (the user
  // name is listed under the lost key), and one from the same computer,
  // whose key the group still knows under the earlier nickname, gets no
  // answer and breaks off with 5. For both (and 0) the window says so and
  // tries again after kJoinRetryMs, up to kJoinRetries times per
  // connection: the lost key is noticed within that time, while a user
  // name that a live session holds is not tried forever. Returns whether
  // to try again.
  static constexpr int kJoinRetryMs = 4000;
  static constexpr int kJoinRetries = 8;
  static constexpr const char* kJoinRetryText =
      " The user name is still in use (perhaps by a session that ended): trying again in a few seconds.";
  // 4: the peer the directory named administers the group no more (it
  // moved to another group of the name); the layer asked the peers again.
  static constexpr const char* kJoinMovedText =
      " The group's administrator has changed: trying again in a few seconds.";
  static constexpr const char* kJoinNoAnswerText =
      " The group did not answer (perhaps it still knows this computer from a session that ended): trying again "
      "in a few seconds.";
  bool OnJoinError(const std::string& codeText);

  // The group step after "OnPeerConnected": "JoinGroup" when the directory
  // knows the default group, else "CreateGroup" (and the own group is then
  // marked as created by this window). Sets field 0; returns the command.
  cscw::Command JoinOrCreateGroup(bool groupPresent);
  // After a refused command: true when this window asked to create the
  // default group, is in no group and the group is now known (its
  // announcement came first), so it joins instead; bounded like the join
  // retries.
  bool JoinAfterRefusedCreate(bool groupPresent);

  // --- commands that the window posts ---
  static cscw::Command LoginCommand(const std::string& userName);
  static cscw::Command LogoutCommand();

 private:
  void AddErrorLine(const std::string& level, const std::string& text);

  Session session_;
  std::string fields_[kFieldCount];
  int32_t memberCount_ = 0;
  bool connectEnabled_;
  bool disconnectEnabled_ = false;
  std::vector<std::string> errorLines_;
  bool firstUserAdded_ = false;
  bool ownGroupCreated_ = false;
  // The peer whose leaving field 0 shows; empty when it shows something else.
  std::string removedSource_;
  int joinRetries_ = 0;  // since the last connection
};

// The join error of "OnJoinError": the status field it goes to and its
// text. The code is the event text read as a number (0 when it is none).
struct JoinErrorText {
  int field;
  std::string text;
};
JoinErrorText JoinErrorFor(const std::string& codeText);

}  // namespace quendra
