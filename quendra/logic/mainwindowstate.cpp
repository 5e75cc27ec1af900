/*
 * Applies layer events to the window's status fields, member count, menu states and error-window
 * lines, and builds the login, logout and group commands. Events arrive through the On… methods,
 * and the window reads the results back through FieldText, TakeErrorLines and the enable flags.
 * joinRetries_ is one budget per connection: OnJoinError and JoinAfterRefusedCreate both draw on
 * it, and OnPeerConnected resets it. ownGroupCreated_ links JoinOrCreateGroup to OnGroupCreated
 * and JoinAfterRefusedCreate.
 */
#include "quendra/logic/mainwindowstate.h"

#include <cstdlib>

#include "quendra/logic/applogline.h"

namespace quendra {

// Connect starts enabled only outside local mode; Disconnect starts disabled either way.
MainWindowState::MainWindowState(bool localMode) : connectEnabled_(!localMode) { session_.localMode = localMode; }

void MainWindowState::SetLocalMode(bool localMode) {
  session_.localMode = localMode;
  connectEnabled_ = !localMode;
}

void MainWindowState::ShowWelcome() {
  fields_[Welcome] = "Welcome to Quendra!";
  fields_[Connection] = "Disconnected";
  fields_[Members] = std::to_string(memberCount_);
}

void MainWindowState::SetFieldText(int field, const std::string& text) {
  // An index outside 0 to 3 is ignored.
  if (field >= 0 && field < kFieldCount) fields_[field] = text;
}

void MainWindowState::SetMemberCount(int32_t count) {
  memberCount_ = count;
  fields_[Members] = std::to_string(count);
}

std::vector<std::string> MainWindowState::TakeErrorLines() {
  std::vector<std::string> out;
  // Swapping empties the list, so each line is returned once.
  out.swap(errorLines_);
  return out;
}

void MainWindowState::AddErrorLine(const std::string& level, const std::string& text) {
  errorLines_.push_back(level + ": " + text);
}

void MainWindowState::OnConnectionError(const std::string& level, const std::string& text) {
  fields_[Progress] = "Connection Error!";
  AddErrorLine(level, text);
}

void MainWindowState::OnCommunicationError(const std::string& level, const std::string& text) {
  fields_[Progress] = "Communication Error!";
  AddErrorLine(level, text);
}

void MainWindowState::Refuse(const std::string& text) { Refuse(text, text); }

void MainWindowState::Refuse(const std::string& shown, const std::string& detail) {
  fields_[Progress] = shown;
  AddErrorLine("ERROR", detail);
}

std::vector<std::string> MainWindowState::FixedFieldTexts(int field) {
  switch (field) {
    // JoinErrorFor("1") and ("2") give the other two texts that the Welcome field can take:
    // "Username not available!" and "Join Error!".
    case Welcome: return {"Welcome to Quendra!", JoinErrorFor("1").text, JoinErrorFor("2").text};
    case Connection: return {"Connected", "Disconnected"};
    case Members: return {"888"};
    default: return {};
  }
}

void MainWindowState::OnMessage(const std::string& level, const std::string& text) { AddErrorLine(level, text); }

void MainWindowState::OnRefusal(const std::string& level, const std::string& text) {
  fields_[Progress] = text;
  AddErrorLine(level, text);
}

void MainWindowState::OnPeerConnected() {
  connectEnabled_ = false;
  // In local mode Disconnect stays disabled. The join retry budget starts afresh with each
  // connection.
  disconnectEnabled_ = !session_.localMode;
  fields_[Connection] = "Connected";
  fields_[Progress].clear();
  joinRetries_ = 0;
}

void MainWindowState::OnPeerDisconnected() {
  fields_[Progress].clear();
  fields_[Connection] = "Disconnected";
  // The count starts again with the next connection's members.
  SetMemberCount(0);
}

void MainWindowState::OnGroupCreated(const std::string& groupName) {
  if (groupName == kAppGroupName && ownGroupCreated_) fields_[Progress] = "Group created";
}

void MainWindowState::OnGroupRemoved(const std::string& source) {
  // The groups of a member that left go with it; its leaving stays shown.
  if (!source.empty() && source == removedSource_ && fields_[Progress].rfind("User removed: ", 0) == 0) return;
  fields_[Progress] = "Group removed: ";
}

void MainWindowState::OnUserAdded(const std::string& userName) {
  if (userName == session_.userName && firstUserAdded_) {
    fields_[Progress] = "Joined";
  } else {
    firstUserAdded_ = true;
    fields_[Progress] = "User added: " + userName;
  }
  // Every added user, this one included, raises the count by one.
  SetMemberCount(memberCount_ + 1);
  fields_[Progress] = "Ready";
}

void MainWindowState::OnUserRemoved(const std::string& userName, const std::string& source) {
  // The own removal after a leave comes once the count started again.
  SetMemberCount(memberCount_ > 0 ? memberCount_ - 1 : 0);
  fields_[Progress] = "User removed: " + userName;
  removedSource_ = source;
}

void MainWindowState::OnGroupLeft() { SetMemberCount(0); }

bool MainWindowState::OnJoinError(const std::string& codeText) {
  const JoinErrorText e = JoinErrorFor(codeText);
  const int code = std::atoi(codeText.c_str());
  const char* again = code == 0 || code == 1 ? kJoinRetryText
                      : code == 4            ? kJoinMovedText
                      : code == 5            ? kJoinNoAnswerText
                                             : nullptr;
  // Example: "1" with no retries yet puts "Username not available!" plus kJoinRetryText in Welcome
  // and returns true. The ninth such error shows the plain text and returns false. Code "3" has no
  // retry text and never retries. A text like "abc" reads as 0: it goes to Progress and retries.
  const bool retry = again && joinRetries_ < kJoinRetries;
  if (retry) ++joinRetries_;
  fields_[e.field] = retry ? e.text + again : e.text;
  return retry;
}

bool MainWindowState::JoinAfterRefusedCreate(bool groupPresent) {
  // Requires this window to have asked for the group, zero members and a live connection; it then
  // spends one retry from the join budget.
  if (!groupPresent || !ownGroupCreated_ || memberCount_ != 0 || fields_[Connection] != "Connected") return false;
  if (joinRetries_ >= kJoinRetries) return false;
  ++joinRetries_;
  // Cleared so that a second refusal does not lead to another join unless a create is asked again.
  ownGroupCreated_ = false;
  return true;
}

cscw::Command MainWindowState::JoinOrCreateGroup(bool groupPresent) {
  if (groupPresent) {
    fields_[Progress] = "Join to group...";
    return cscw::Command(0, "JoinGroup", "", kAppGroupName, "QD", 0);
  }
  // Set only on the create path, so OnGroupCreated reports "Group created" only for a group this
  // window asked for.
  ownGroupCreated_ = true;
  fields_[Progress] = "Creating group...";
  return cscw::Command(0, "CreateGroup", "", kAppGroupName, "QD", 0);
}

cscw::Command MainWindowState::LoginCommand(const std::string& userName) {
  cscw::Command c(0, "Login", "", "", "QD", 0);
  // The login parameters go in after construction: the application tag, then the user name.
  c.params[0] = "QD";
  c.params[1] = userName;
  return c;
}

cscw::Command MainWindowState::LogoutCommand() { return cscw::Command(0, "Logout", "", "", "QD", 0); }

JoinErrorText JoinErrorFor(const std::string& codeText) {
  // Read as a number the way atoi does: leading blanks and a sign, then digits.
  const int code = std::atoi(codeText.c_str());
  // Code 0 goes to the progress field; every other code goes to the welcome field.
  if (code == 0) return {MainWindowState::Progress, "User name already joined!"};
  if (code == 1) return {MainWindowState::Welcome, "Username not available!"};
  return {MainWindowState::Welcome, "Join Error!"};
}

}  // namespace quendra
