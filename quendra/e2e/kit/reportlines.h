#pragma once
// Reading the answers of a client's test control (see
// quendra/e2e/control/testcontrol.h): plain helpers over report lines.
#include <string>
#include <vector>

namespace quendra {

namespace e2e {

using Lines = std::vector<std::string>;

bool HasLine(const Lines& lines, const std::string& line);
// The role lines of a "tree" answer as "lesson|owner|item text", in tree
// order.
Lines RoleLines(const Lines& tree);
// Status field `field` of a "status" answer ("?" when missing).
std::string StatusField(const Lines& status, int field);

}  // namespace e2e

}  // namespace quendra
