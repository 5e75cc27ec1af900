// The main window's title: the user and host that tell clients apart.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "quendra/logic/windowtitle.h"

namespace quendra {

namespace {

TEST(WindowTitle, NamesTheUserAndHostOnceThereIsAUser) {
  struct Case {
    const char* user;
    const char* host;
    const char* title;
  } cases[] = {
      {"", "198.18.0.1", "Orvanta - Tirramel"},
      {"anna", "198.18.0.1", "Orvanta - Tirramel - anna@198.18.0.1"},
      {"Disconnected:_ben", "10.0.0.5", "Orvanta - Tirramel - Disconnected:_ben@10.0.0.5"},
      {"carla", "", "Orvanta - Tirramel - carla"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.title, MainWindowTitle(c.user, c.host)) << c.user;
}

// Whatever the host has, the answer is one dotted IPv4 address.
TEST(WindowTitle, HostAddressIsAnIPv4Address) {
  const std::string address = HostAddress();
  in_addr parsed{};
  EXPECT_EQ(1, inet_pton(AF_INET, address.c_str(), &parsed)) << address;
}

}  // namespace

}  // namespace quendra
