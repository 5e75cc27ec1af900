#pragma once
// Output of the command-line nodes (p2pnode, cscwnode): one flushed line per
// answer or event, tab-separated, with tabs, line breaks and backslashes
// escaped so every line stays one line.
#include <string>
#include <vector>

namespace cscw {
class BaseEvent;
}  // namespace cscw

namespace nodeio {

std::string Escape(const std::string& text);

// Writes one whole line to standard output and flushes it; safe from any
// thread.
void PrintLine(const std::string& line);

// "EVENT name layer source" and the fields of the event's kind.
std::string EventLine(const cscw::BaseEvent& event);

// head, then each field escaped, tab-separated.
std::string Joined(const std::string& head, const std::vector<std::string>& fields);

// "word rest" -> word, rest.
std::string Cut(const std::string& line, std::string* rest);

}  // namespace nodeio
