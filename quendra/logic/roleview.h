#pragma once
// RoleView: what the role workflow asks of the window around it. The main
// window implements it over its tree, buttons, status bar and command
// queue; tests implement it with a recorder.
#include <string>

namespace quendra {

class Lesson;
class Role;

class RoleView {
 public:
  virtual ~RoleView() = default;
  // Posts a role message to the group ("SendExtMessage").
  virtual void PostRoleMessage(const std::string& text) = 0;
  // The role's item takes the role's current text and colour.
  virtual void ShowRole(const Lesson& lesson, const Role& role) = 0;
  virtual bool TreeEmpty() const = 0;
  virtual void ResetTree() = 0;
  virtual void EnableStart(bool on) = 0;
  // Menu entry Close lesson and the Close Lesson button.
  virtual void EnableClose(bool on) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void Inform(const std::string& text, const std::string& caption) = 0;
  // An application log line for the role.
  virtual void LogLine(const std::string& roleName, const std::string& text) = 0;
};

}  // namespace quendra
