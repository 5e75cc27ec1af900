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

// Whether the command, even run from its argument vector, hands the file to
// a shell that reads it as code: its program is a shell (also behind "env"),
// or the placeholder sits inside a word together with blanks or shell syntax
// (a script text such as sh -c "viewer %1"). A file as a whole word of
// another program reaches no shell.
bool CommandHandsFileToShell(const std::string& command);

// Whether the text holds a character that a shell reads as syntax: white
// space, control characters, quotes and | & ; < > ( ) $ ` \ * ? [ ] # ~ { } !
bool HasShellSyntax(const std::string& text);

}  // namespace shell
