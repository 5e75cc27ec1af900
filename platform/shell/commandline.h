#pragma once
// Turns the command text of a file association into an argument vector,
// without a shell: words are split at blanks, double or single quotes group
// a word, and the file takes the place of the placeholder (%1, %s, %f, %u,
// %F, %U) inside its word, whole, whatever it holds. Other %-codes of
// desktop entries are dropped; "%%" is a '%'. Without a placeholder the file
// is added as the last word.
#include <string>
#include <vector>

std::vector<std::string> CommandArguments(const std::string& command, const std::string& file);
