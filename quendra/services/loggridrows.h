#pragma once
// The mapping between records and the rows of the viewer's grid. A row shows
// the fields of its layer's columns (LogLayer::columns); a row read back
// becomes a record by the number of its cells, the fields that the layout
// does not show holding " - ":
//   11 cells: every field;
//    9 (Application): IP:Port and UserID " - ";
//    7 (CSCW): IP:Port, Tool, CMD and ACMD " - ";
//    5 (Peer To Peer): Username to ACMD " - ".
// Any other count keeps Layer and Date-Time only.
#include <wx/string.h>

#include <vector>

#include "quendra/services/logrecord.h"
#include "quendra/services/logviewlayers.h"

namespace quendra {

// The cells of a record's row under `layer`, left to right.
std::vector<wxString> LogRowCells(const LogRecord& record, const LogLayer& layer);

// The record of a grid row read back from its cells.
LogRecord LogRecordFromCells(const std::vector<wxString>& cells);

}  // namespace quendra
