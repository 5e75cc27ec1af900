#include "quendra/services/clientfiletypes.h"

#include <wx/mimetype.h>

#include <memory>

#include "quendra/services/texthelpers.h"

ClientFileTypes::ClientFileTypes(const ClassesRoot& classes, std::string defaultRuntime)
    : classes_(classes), defaultRuntime_(std::move(defaultRuntime)) {}

std::optional<FileType> ClientFileTypes::Find(const std::string& extension) const {
  if (extension.empty()) return std::nullopt;
  const std::string key = "." + extension;
  if (classes_.KeyExists(key)) {
    std::string className = classes_.DefaultValue(key).value_or("");
    if (className.empty()) className = key;
    return FileType{classes_.DefaultValue(className + "\\shell\\open\\command").value_or("")};
  }
  if (extension == "pat" || extension == "mxb")
    return FileType{"\"" + defaultRuntime_ + "\" \"%1\""};

  std::unique_ptr<wxFileType> type(
      wxTheMimeTypesManager->GetFileTypeFromExtension(ToWxString(extension)));
  if (!type) return std::nullopt;
  wxString command;
  if (!type->GetOpenCommand(&command, wxFileType::MessageParameters("%1"))) command.clear();
  return FileType{ToStdString(command)};
}
