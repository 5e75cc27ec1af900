#pragma once
// The P2P trace log, "p2p_trace_log.txt": one per process, shared by every
// instance on the machine. Records are appended whole: each is built in
// memory and written with one write(2) on a descriptor opened O_APPEND, so
// records of different threads and processes never mix. Line breaks are
// written as CR LF.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace cscw {

namespace tracelog {

// The folder of the log: $USERPROFILE/Desktop when USERPROFILE is set, else
// $HOME/Desktop when it exists, else $HOME (else the working folder).
std::filesystem::path Folder();
std::filesystem::path FilePath();

// Each live stack holds the log open; the first Acquire opens it (mode 0600,
// created when missing), the last Release closes it.
void Acquire();
void Release();
bool IsOpen();

// The local time as 24 characters: "Sat Dec 12 17:25:14 2026".
std::string TimeText(std::time_t when);

// The records. Nothing is written while the log is closed.
void Connection(int offset);     // CRLF, offset " STA " time CRLF, CRLF
void Disconnection(int offset);  // the same with " END "
void Sent(int offset, const std::string& key, const std::string& text);
// One Sent record per key, appended together with one write: a message to
// several peers costs the sender one system call, not one per peer.
void SentToEach(int offset, const std::vector<std::string>& keys, const std::string& text);
void Received(int offset, const std::string& key, const std::string& text);

// Record texts as written (LF already turned into CR LF), for tests.
std::string ConnectionRecord(int offset, const char* tag, std::time_t when);
std::string SentRecord(int offset, const std::string& key, const std::string& text);
std::string ReceivedRecord(int offset, const std::string& key, const std::string& text);

}  // namespace tracelog

}  // namespace cscw
