#pragma once
// The main window's title and the host it names. Several clients on one
// display are told apart by their titles: once a user is known the title
// names the user and the host's address ("Orvanta - Tirramel - anna@198.18.0.1").
#include <string>

namespace quendra {

inline constexpr const char* kMainWindowTitle = "Orvanta - Tirramel";

// kMainWindowTitle alone for no user; followed by " - USER@HOST" (or
// " - USER" for no host) otherwise.
std::string MainWindowTitle(const std::string& userName, const std::string& host);

// The address of this host on its network: the first IPv4 address of an
// interface that is up and not a loopback one, in the system's order; else
// the loopback address; empty when none is found.
std::string HostAddress();

}  // namespace quendra
