#pragma once
// ClientFileTypes: the client's file-type look-up. In order: the classes
// root (".ext", whose default value names its class when set, then
// "<class>\shell\open\command"); the patch types "pat" and "mxb", opened by
// the default runtime; the desktop's MIME association through the toolkit.
#include <string>

#include "platform/shell/classesroot.h"
#include "platform/shell/filetypes.h"

namespace quendra {

class ClientFileTypes : public shell::FileTypeLookup {
 public:
  // `classes` must outlive the object.
  ClientFileTypes(const shell::ClassesRoot& classes, std::string defaultRuntime);
  std::optional<shell::FileType> Find(const std::string& extension) const override;

 private:
  const shell::ClassesRoot& classes_;
  std::string defaultRuntime_;
};

}  // namespace quendra
