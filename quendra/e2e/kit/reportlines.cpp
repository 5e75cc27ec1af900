/*
 * Does plain searches over report lines: exact membership, picking role fields out of ROLE lines,
 * and finding a status field by its number.
 */
#include "quendra/e2e/kit/reportlines.h"

#include <algorithm>

namespace quendra {

namespace e2e {

bool HasLine(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Lines RoleLines(const Lines& tree) {
  Lines roles;
  for (const std::string& l : tree) {
    if (l.rfind("ROLE ", 0) != 0) continue;
    // ROLE <lesson>|<owner>|<role>|<item text>|<colour>
    std::vector<std::string> f;
    size_t start = 5;
    // Splits on every '|' after the 5-character "ROLE " prefix. For example, "ROLE L|anna|r|Lead:
    // READY |c" yields "L|anna|Lead: READY ". Lines with fewer than four fields are dropped.
    for (size_t bar; (bar = l.find('|', start)) != std::string::npos; start = bar + 1)
      f.push_back(l.substr(start, bar - start));
    f.push_back(l.substr(start));
    if (f.size() >= 4) roles.push_back(f[0] + "|" + f[1] + "|" + f[3]);
  }
  return roles;
}

std::string StatusField(const Lines& status, int field) {
  const std::string head = "STATUS " + std::to_string(field) + "|";
  for (const std::string& l : status)
    if (l.rfind(head, 0) == 0) return l.substr(head.size());
  return "?";
}

}  // namespace e2e

}  // namespace quendra
