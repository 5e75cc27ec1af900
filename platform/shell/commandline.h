#pragma once
// Turns the command text of a file association into an argument vector,
// without a shell: words are split at blanks, double or single quotes group
// a word, and the file takes the place of the placeholder (%1, %s, %f, %u,
// %F, %U) inside its word, whole, whatever it holds. Other %-codes of
// desktop entries are dropped; "%%" is a '%'. Without a placeholder the file
// is added as the last word.
#include <string>
#include <vector>

namespace shell {

std::vector<std::string> CommandArguments(const std::string& command, const std::string& file);

// Whether the text holds a character that a shell reads as syntax: white
// space, control characters, quotes and | & ; < > ( ) $ ` \ * ? [ ] # ~ { } !
// No look at a command can tell whether it hands its words to a shell
// (wrappers such as nohup, timeout or env -S, interpreters such as perl -e),
// so callers refuse such texts in names that others chose.
bool HasShellSyntax(const std::string& text);

}  // namespace shell
