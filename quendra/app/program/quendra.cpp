// The quendra program: the toolkit's entry with the client's application
// object. It ends with a non-zero status when the main window could not be
// built.
#include <wx/app.h>

#include "myapplication.h"

int main(int argc, char** argv) {
  MyApplication::SetArguments(argc, argv);
  wxApp::SetInstance(new MyApplication);
  return wxEntry(argc, argv);
}
