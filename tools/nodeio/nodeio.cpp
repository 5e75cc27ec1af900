/*
 * Builds and prints the tab-separated lines of the command-line nodes. Escape keeps every field on
 * one line, EventLine and Joined put escaped fields after a head word, and PrintLine writes a
 * finished line under one mutex, so lines from several threads never interleave. Cut splits a
 * command line at its first blank.
 */
#include "tools/nodeio/nodeio.h"

#include <cstdio>
#include <mutex>

#include "cscw/core/events.h"

namespace nodeio {

namespace {
// Held by PrintLine across write, newline and flush, so each line leaves whole.
std::mutex g_out;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string EventLine(const cscw::BaseEvent& event) {
  std::string line = "EVENT\t" + Escape(event.name) + "\t" + Escape(event.layer) + "\t" + Escape(event.source);
  // The kinds are tried in this order and the first match adds its fields; any other event gets
  // only name, layer and source.
  if (auto* info = dynamic_cast<const cscw::InfoEvent*>(&event)) {
    line += "\t" + Escape(info->level) + "\t" + Escape(info->text);
  } else if (auto* status = dynamic_cast<const cscw::StatusEvent*>(&event)) {
    line += "\t" + Escape(status->text) + "\t" + Escape(status->text2) + "\t" + std::to_string(status->value);
  } else if (auto* message = dynamic_cast<const cscw::MessageEvent*>(&event)) {
    // Numbers are written unescaped because to_string yields no tab, line break or backslash.
    line += "\t" + Escape(message->message) + "\t" + std::to_string(message->number) + "\t" +
            std::to_string(message->clock);
  } else if (auto* stream = dynamic_cast<const cscw::StreamTransferEvent*>(&event)) {
    line += "\t" + Escape(stream->streamName) + "\t" + std::to_string(stream->size) + "\t" +
            std::to_string(stream->uid) + "\t" + std::to_string(stream->type);
  }
  return line;
}

std::string Joined(const std::string& head, const std::vector<std::string>& fields) {
  std::string line = head;
  for (const auto& f : fields) line += "\t" + Escape(f);
  return line;
}

std::string Cut(const std::string& line, std::string* rest) {
  // Only the first blank splits: "send bob hi there" gives "send" and "bob hi there", and a
  // leading blank gives an empty word.
  auto blank = line.find(' ');
  if (blank == std::string::npos) {
    rest->clear();
    return line;
  }
  *rest = line.substr(blank + 1);
  return line.substr(0, blank);
}

}  // namespace nodeio
