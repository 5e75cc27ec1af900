/*
 * Answers which command opens a file extension. It tries the classes root first, then a fixed
 * runtime command for "pat" and "mxb", then the toolkit's MIME manager. Find returns nullopt only
 * for an empty extension or when the MIME manager knows no type. A type that is found but has no
 * known command comes back with an empty command.
 */
#include "quendra/services/clientfiletypes.h"

#include <wx/mimetype.h>

#include <memory>

#include "quendra/services/texthelpers.h"

namespace quendra {

ClientFileTypes::ClientFileTypes(const shell::ClassesRoot& classes, std::string defaultRuntime)
    : classes_(classes), defaultRuntime_(std::move(defaultRuntime)) {}

std::optional<shell::FileType> ClientFileTypes::Find(const std::string& extension) const {
  if (extension.empty()) return std::nullopt;
  const std::string key = "." + extension;
  if (classes_.KeyExists(key)) {
    std::string className = classes_.DefaultValue(key).value_or("");
    // With no class named, the ".ext" key itself is used, so "\.ext\shell\open\command" is read.
    if (className.empty()) className = key;
    return shell::FileType{classes_.DefaultValue(className + "\\shell\\open\\command").value_or("")};
  }
  // The runtime path and the "%1" placeholder are each quoted, so paths with spaces stay one
  // argument.
  if (extension == "pat" || extension == "mxb") return shell::FileType{"\"" + defaultRuntime_ + "\" \"%1\""};

  // The manager hands back a new object that the caller must delete; the unique_ptr does this on
  // every return.
  std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(ToWxString(extension)));
  if (!type) return std::nullopt;
  wxString command;
  if (!type->GetOpenCommand(&command, wxFileType::MessageParameters("%1"))) command.clear();
  return shell::FileType{ToStdString(command)};
}

}  // namespace quendra
