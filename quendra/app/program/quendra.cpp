// The quendra program: the toolkit's entry with the client's application
// object. It ends with a non-zero status when the main window could not be
// built or there is no display.
#include "quendra/app/myapplication.h"

int main(int argc, char** argv) { return quendra::MyApplication::Run(argc, argv); }
