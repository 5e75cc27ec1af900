#pragma once
// A member's role state for tests: a lesson service with active lessons made
// in code, a RoleWorkflow over it and a view that records what it is asked.
#include <memory>
#include <string>
#include <vector>

#include "quendra/logic/roleview.h"
#include "quendra/logic/roleworkflow.h"
#include "quendra/services/distributelessonservice.h"

namespace quendra {

struct RecordingRoleView : RoleView {
  std::vector<std::string> posted;
  std::vector<std::string> informed;
  std::vector<std::string> logLines;
  std::string status = "untouched";
  int resets = 0;
  bool treeEmpty = false;
  bool startEnabled = false;
  bool closeEnabled = false;

  void PostRoleMessage(const std::string& text) override { posted.push_back(text); }
  void ShowRole(const Lesson&, const Role&) override {}
  bool TreeEmpty() const override { return treeEmpty; }
  void ResetTree() override {
    ++resets;
    treeEmpty = true;
  }
  void EnableStart(bool on) override { startEnabled = on; }
  void EnableClose(bool on) override { closeEnabled = on; }
  void SetStatus(const std::string& text) override { status = text; }
  void Inform(const std::string& text, const std::string&) override { informed.push_back(text); }
  void LogLine(const std::string& role, const std::string& text) override { logLines.push_back(role + "|" + text); }
};

// A lesson "Quartet" (ID q1, file Lesson/quartet.xml) with the roles
// Violin, Viola (optional) and Cello, owned by `owner`.
LessonPtr MakeQuartet(const std::string& owner, const std::string& id = "q1");

// One member: user, service, view and workflow, logged in and online.
struct Member {
  explicit Member(const std::string& user, bool loggedIn = true);
  // Nicknames are the user names prefixed with "nick-".
  void Deliver(const std::string& message, const std::string& fromUser);
  // The role of an active lesson; a blank role when there is none.
  const Role& RoleOf(const std::string& roleName, size_t lesson = 0) const;

  std::string user;
  DistributeLessonService service{false, ""};
  RecordingRoleView view;
  Session session;  // what the window's state would hold
  RoleWorkflow roles{service, view, session};
};

}  // namespace quendra
