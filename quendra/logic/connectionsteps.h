#pragma once
// The small decisions of connecting, leaving and sharing lessons: the login
// dialog's answer, the session's user name, the interface choice, the
// commands the main window posts, the web page address and where a received
// lesson file is read from.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cscw/core/events.h"

namespace quendra {

// What the login dialog's answer means for the login step.
enum class LoginAnswer { Cancelled, Incomplete, Complete };
LoginAnswer ReadLoginAnswer(bool ok, const std::string& userName, const std::string& password);
// The user name of the session after the school server's answer.
std::string SessionUserName(bool accepted, const std::string& typedName);

// One choice per interface in the map's order: "host(address)".
std::vector<std::string> InterfaceChoices(const std::map<std::string, std::string>& interfaces);
// The text between the first '(' and the first ')' of a choice.
std::string AddressOfChoice(const std::string& choice);
// "SetNetworkInterface" for the chosen address; the handle of the interface
// list travels in the value, so the layer below can release it.
cscw::Command SetNetworkInterfaceCommand(const std::string& address, int32_t handle);

// Commands of the lesson workflow (origin "QD").
cscw::Command GroupCommand(bool groupPresent);  // "JoinGroup" or "CreateGroup" of "QD_Group"
cscw::Command AddToContextCommand(const std::string& lessonPath);
cscw::Command RoleMessageCommand(const std::string& message);  // "SendExtMessage"

// The web page to open: with a lesson server address, the page's path after
// its scheme and host goes behind that address.
std::string WebPageAddress(const std::string& webPage, const std::string& lessonServer);
// Only web addresses go to the browser: a lesson file from a peer could
// otherwise name a local file or another scheme's handler.
bool IsWebAddress(const std::string& address);
// What the window says when the browser opener (xdg-open) ended with
// `exitCode` other than 0, after "Web page not opened: ".
std::string WebPageOpenerFailure(int exitCode);
// Its cause in a few words ("No web browser found"), short enough for the
// status bar's first field.
std::string WebPageOpenerCause(int exitCode);

// The file of a lesson received into the context: only a plain base name,
// read from the context folder; nothing for any other name.
std::optional<std::string> ReceivedLessonPath(const std::string& contextFolder, const std::string& fileName);

}  // namespace quendra
