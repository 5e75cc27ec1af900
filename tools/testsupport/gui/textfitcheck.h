#pragma once
// Whether a window shows its texts whole at the platform's font: for each
// labelled control (static texts and boxes, buttons, check boxes, one-line
// text fields, combo and list boxes, status bar fields, tree nodes, grid
// headers and cells) the toolkit's extent of its text, with the control's
// own margins, must lie within the control's client width.
#include <wx/window.h>

#include <string>
#include <vector>

namespace guitest {

// One line per text that does not fit, naming the control, the text, the
// width it needs and the width it has; empty when everything fits. Hidden
// windows are skipped; children are looked at too.
std::vector<std::string> CutTexts(wxWindow* window);

}  // namespace guitest
