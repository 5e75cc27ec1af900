/*
 * Holds the pure helpers the main window calls while connecting, leaving and sharing lessons. Each
 * maps dialog answers, interface lists, page addresses, lesson names or xdg-open exit codes to
 * texts or cscw::Command values, and none keeps state.
 */
#include "quendra/logic/connectionsteps.h"

namespace quendra {

LoginAnswer ReadLoginAnswer(bool ok, const std::string& userName, const std::string& password) {
  if (!ok) return LoginAnswer::Cancelled;
  return userName.empty() || password.empty() ? LoginAnswer::Incomplete : LoginAnswer::Complete;
}

std::string SessionUserName(bool accepted, const std::string& typedName) {
  // A refused login keeps the typed name behind a prefix, so "ann" becomes "Disconnected:_ann".
  return accepted ? typedName : "Disconnected:_" + typedName;
}

std::vector<std::string> InterfaceChoices(const std::map<std::string, std::string>& interfaces) {
  std::vector<std::string> choices;
  for (const auto& [address, host] : interfaces) choices.push_back(host + "(" + address + ")");
  return choices;
}

std::string AddressOfChoice(const std::string& choice) {
  const size_t open = choice.find('(');
  const size_t close = choice.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return choice.substr(open + 1, close - open - 1);
}

cscw::Command SetNetworkInterfaceCommand(const std::string& address, int32_t handle) {
  return cscw::Command(0, "SetNetworkInterface", "", address, "APP", handle);
}

cscw::Command GroupCommand(bool groupPresent) {
  return cscw::Command(0, groupPresent ? "JoinGroup" : "CreateGroup", "", "QD_Group", "QD", 0);
}

cscw::Command AddToContextCommand(const std::string& lessonPath) {
  return cscw::Command(0, "AddToContext", "", lessonPath, "QD", 0);
}

cscw::Command RoleMessageCommand(const std::string& message) {
  return cscw::Command(0, "SendExtMessage", "", message, "QD", 0);
}

std::string WebPageAddress(const std::string& webPage, const std::string& lessonServer) {
  if (lessonServer.empty()) return webPage;
  size_t cut = 0;
  for (int slashes = 0; slashes < 3; ++slashes) {
    cut = webPage.find('/', cut);
    if (cut == std::string::npos) return lessonServer;
    ++cut;
  }
  return lessonServer + webPage.substr(cut);
}

bool IsWebAddress(const std::string& address) {
  return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

std::optional<std::string> ReceivedLessonPath(const std::string& contextFolder, const std::string& fileName) {
  // Any '/' or '\' and the names "." and ".." are refused, so a peer's file name cannot reach
  // outside the context folder.
  if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  // An empty context folder gives the bare name, read relative to the working folder.
  if (contextFolder.empty() || contextFolder.back() == '/') return contextFolder + fileName;
  return contextFolder + "/" + fileName;
}

std::string WebPageOpenerCause(int exitCode) {
  // The opener's own codes: 3 a tool it needs is missing, 4 the action failed.
  if (exitCode == 3) return "No web browser found";
  if (exitCode == 4) return "Browser failed on the page";
  return "Browser did not start";
}

std::string WebPageOpenerFailure(int exitCode) {
  std::string why;
  if (exitCode == 3)
    why = "no web browser was found";
  else if (exitCode == 4)
    why = "the web browser could not open it";
  else
    why = "the browser could not be started";
  // For example, status 3 gives "no web browser was found (xdg-open ended with status 3)".
  return why + " (xdg-open ended with status " + std::to_string(exitCode) + ")";
}

}  // namespace quendra
