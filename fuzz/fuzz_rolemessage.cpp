// Role messages: the reader on any text, and a member's role workflow fed
// role messages from the group together with its own selections.
//
// The first input byte sets the member's flags: bit 0 logged in, bit 1
// offline, bit 2 local mode, bit 3 the role tree empty, bit 4 a second
// lesson with the same ID owned by anna herself, bit 5 Violin held by anna
// before the first item. The member is anna; the lesson "Quartet" (q1,
// owner bob) has the roles Violin, Viola and Cello. The rest is one item
// per line, the first character naming it:
//   '0'-'4'  a role message (the rest of the line) from: 0 the history
//            handed to a joiner, 1 anna, 2 bob, 3 carl, 4 the member of the
//            user the message names
//   'S'/'N'  a role / lesson node selected: "<lesson text> <owner> <role>"
//   'P'      every message anna posted so far comes back from anna
//   'O'      a connection opened; 'D'/'d' left in / without a group
//   'A'      a lesson of anna's left the context
//   'L'      the lessons made active again after a reset
//   'F'/'I'  offline / logged in toggled
// Checks: nothing crashes, leaks or overruns; every text the reader takes
// builds back to itself; what anna posts reads back as a known type with
// her name; every role stays READY or BUSY.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "quendra/testsupport/roletest.h"

namespace {

void CheckRoundTrip(const std::string& text) {
  const auto m = quendra::RoleMessage::Parse(text);
  if (!m) return;
  (void)quendra::RoleMessage::IsKnownType(m->type);
  // The file word is "Lesson\" and what followed the first '/' of the
  // lesson's file text; words never hold a blank.
  for (const std::string* w : {&m->type, &m->lessonId, &m->owner, &m->roleName, &m->userName, &m->file})
    if (w->find(' ') != std::string::npos) abort();
  const std::string again = quendra::RoleMessage::Build(m->type, m->lessonId, m->owner, m->roleName, m->userName,
                                                        "L/" + m->file);
  const auto back = quendra::RoleMessage::Parse(again);
  if (!back || back->type != m->type || back->lessonId != m->lessonId || back->owner != m->owner ||
      back->roleName != m->roleName || back->userName != m->userName || back->file != "Lesson\\" + m->file)
    abort();
}

std::vector<std::string> Words(const std::string& text, size_t count) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (words.size() < count && in >> w) words.push_back(w);
  words.resize(count);
  return words;
}

void MakeActive(quendra::Member& anna, bool second) {
  anna.service.AddActiveLesson(quendra::MakeQuartet("bob"));
  if (second) anna.service.AddActiveLesson(quendra::MakeQuartet("anna"));
  anna.view.treeEmpty = false;
}

void CheckState(const quendra::Member& anna, size_t checkedPosts) {
  for (size_t i = checkedPosts; i < anna.view.posted.size(); ++i) {
    const auto m = quendra::RoleMessage::Parse(anna.view.posted[i]);
    if (!m || !quendra::RoleMessage::IsKnownType(m->type) || m->userName != "anna") abort();
  }
  for (const quendra::LessonPtr& lesson : anna.service.GetActiveLessons())
    for (const quendra::Role& role : lesson->GetRoles())
      if (role.GetRoleStatus() != "READY" && role.GetRoleStatus() != "BUSY") abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(input);
  if (size == 0) return 0;

  const uint8_t flags = data[0];
  quendra::Member anna("anna", (flags & 1) != 0);
  anna.session.offline = (flags & 2) != 0;
  anna.session.localMode = (flags & 4) != 0;
  anna.roles.SetNicknameOfUser(
      [](const std::string& u) { return u == "anna" || u == "bob" || u == "carl" ? "nick-" + u : std::string(); });
  MakeActive(anna, (flags & 16) != 0);
  anna.view.treeEmpty = (flags & 8) != 0;
  if (flags & 32) {
    auto& violin = anna.service.GetActiveLessons()[0]->GetRoles()[0];
    violin.SetMemberName("anna");
    violin.SetRoleStatus("BUSY");
    anna.roles.SetHeldRole("q1", "bob", "Violin", "Lesson\\quartet.xml", true);
  }

  std::istringstream in(input.substr(1));
  std::string line;
  size_t checked = 0;
  int items = 0;
  while (std::getline(in, line) && ++items <= 200) {
    if (line.empty()) continue;
    const std::string rest = line.substr(1);
    switch (line[0]) {
      case '0': anna.roles.OnRoleMessage(rest, ""); break;
      case '1': anna.roles.OnRoleMessage(rest, "nick-anna"); break;
      case '2': anna.roles.OnRoleMessage(rest, "nick-bob"); break;
      case '3': anna.roles.OnRoleMessage(rest, "nick-carl"); break;
      case '4': {
        const auto m = quendra::RoleMessage::Parse(rest);
        anna.roles.OnRoleMessage(rest, m ? "nick-" + m->userName : std::string("nick-"));
        break;
      }
      case 'S':
      case 'N': {
        const auto w = Words(rest, 3);
        anna.roles.OnRoleSelected({w[0], w[1], w[2]}, line[0] == 'N');
        break;
      }
      case 'P': {
        // Echoing may post again: only what was there before comes back.
        const std::vector<std::string> posted = anna.view.posted;
        for (const std::string& text : posted) anna.roles.OnRoleMessage(text, "nick-anna");
        break;
      }
      case 'O': anna.roles.OnOpenConnection(); break;
      case 'D': anna.roles.OnDisconnect(true); break;
      case 'd': anna.roles.OnDisconnect(false); break;
      case 'A': anna.roles.AfterOwnLessonRemoved(); break;
      case 'L':
        if (anna.service.GetActiveLessons().empty()) MakeActive(anna, (flags & 16) != 0);
        break;
      case 'F': anna.session.offline = !anna.session.offline; break;
      case 'I': anna.session.loggedIn = !anna.session.loggedIn; break;
      default: CheckRoundTrip(line); break;
    }
    CheckState(anna, checked);
    checked = anna.view.posted.size();
  }
  return 0;
}
