// Text and address utilities, table-driven.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cscw/core/textutil.h"

namespace cscw {

namespace {

// A single-character delimiter used throughout the split table.
const std::string kDot = "\xB7";

struct SplitCase {
  std::string text, delimiter;
  std::vector<std::string> pieces;
};

TEST(TextUtil, SplitString) {
  // With n delimiters there are n+1 pieces, and a trailing delimiter adds a final empty piece.
  const std::vector<SplitCase> cases = {
      {"a" + kDot + "b" + kDot, kDot, {"a", "b", ""}},
      {"plain", kDot, {"plain"}},
      {"", kDot, {""}},
      {"a" + kDot + kDot + "b", kDot, {"a", "", "b"}},
      {kDot, kDot, {"", ""}},
      {"x y z", " ", {"x", "y", "z"}},
      {"a::b", "::", {"a", "b"}},              // a longer delimiter is removed whole
      {"no delimiter", "", {"no delimiter"}},  // and an empty one ends at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text '" + c.text + "' delimiter '" + c.delimiter + "'");
    std::vector<std::string> list;
    // The return value is the list's size after appending, not the number of pieces added.
    EXPECT_EQ(SplitString(c.text, list, c.delimiter), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(list, c.pieces);
  }
}

TEST(TextUtil, SplitStringAppendsToTheList) {
  std::vector<std::string> list = {"old"};
  // It returns 3 because the list already held "old" before the two new pieces.
  EXPECT_EQ(SplitString("a,b", list, ","), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"old", "a", "b"}));
}

TEST(TextUtil, TrimBlanks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   ", ""}, {"", ""}, {"  a b  ", "a b"}, {"\tx\t", "\tx\t"}, {" \ty ", "\ty"}, {"z", "z"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimBlanks(in), out) << "'" << in << "'";
}

TEST(TextUtil, IntToString) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(2147483647), "2147483647");
  // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int.
  EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
}

// The result is the network-order value that inet_pton stores; if parsing fails, it stays zero.
uint32_t Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

TEST(TextUtil, IPToStringAndPeerKey) {
  EXPECT_EQ(IPToString(Addr("10.0.0.7")), "10.0.0.7");
  EXPECT_EQ(IPToString(Addr("255.255.255.255")), "255.255.255.255");
  EXPECT_LE(IPToString(Addr("255.255.255.255")).size(), 15u);
  EXPECT_EQ(IPToString(0), "0.0.0.0");
  // Only the port's last two decimal digits are used: 26009 gives 9 and 44003 gives 3.
  EXPECT_EQ(MakePeerKey(Addr("192.168.0.4"), 26009), "192.168.0.4:9");
  EXPECT_EQ(MakePeerKey(Addr("10.0.0.7"), 44003), "10.0.0.7:3");
  EXPECT_EQ(MakePeerKey(Addr("127.0.0.1"), 44000), "127.0.0.1:0");
  EXPECT_EQ(MakePeerKey(Addr("127.0.0.1"), 29015), "127.0.0.1:15");
}

TEST(TextUtil, ParseIPAccepts) {
  // A final part fills all remaining low bytes, a leading 0 means octal and 0x means hex: "10.1"
  // is 10 in the top byte and 1 below it, and "017" is 15.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"10.1", "10.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0X7F.0.0.1", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"1.2.3.4", "1.2.3.4"},
      {"0", "0.0.0.0"},
      {"0.1", "0.0.0.1"},
      {"017.1", "15.0.0.1"},
      {"4294967295", "255.255.255.255"},
      {"0xffffffff", "255.255.255.255"},
      {"1.16777215", "1.255.255.255"},
      {"1.2.65535", "1.2.255.255"},
      {"0377.0xff.255.0", "255.255.255.0"},
      {"16909060", "1.2.3.4"},
  };
  for (const auto& [text, dotted] : cases) {
    uint32_t a = 0;
    EXPECT_EQ(ParseIP(text, &a), 1) << text;
    EXPECT_EQ(a, Addr(dotted)) << text;
  }
}

TEST(TextUtil, ParseIPRefusesMalformed) {
  const std::vector<const char*> cases = {
      "1.2.3.4.5",    // a fifth part
      "256.1.1.1",    // a leading part above 255
      "1.256.1.1",    //
      "1.2.3.",       // a trailing dot
      "1.",           //
      "09",           // not an octal digit
      "08.1",         //
      "1.2.3.256",    // the last of four parts above 255
      "1.2.65536",    // the last of three above 65535
      "1.16777216",   // the last of two above 16777215
      "4294967296",   // above 32 bits
      "0x100000000",  //
      "99999999999999999999",
      "",          // nothing
      ".1",        // a dot where digits should start
      "1..2",      //
      "0x",        // hex prefix without digits
      "0x.1",      //
      "1.2.3.4 ",  // any other character
      " 1.2.3.4",  //
      "1.2.3.4x",  //
      "a.b.c.d",   //
      "-1",        //
      "+1",        //
      "1,2,3,4",   //
      "0xg",       //
  };
  for (const char* text : cases) {
    // The sentinel value proves that a refused text leaves the output untouched.
    uint32_t a = 0xDEADBEEF;
    EXPECT_EQ(ParseIP(text, &a), 0) << "'" << text << "'";
    EXPECT_EQ(a, 0xDEADBEEF) << "'" << text << "' wrote the output";
  }
  uint32_t a = 0;
  EXPECT_EQ(ParseIP(static_cast<const char*>(nullptr), &a), 0);
  EXPECT_EQ(ParseIP(std::string("1.2.3.4\0junk", 12), &a), 0);  // an embedded NUL
}

TEST(TextUtil, LookupHost) {
  EXPECT_EQ(LookupHost("127.0.0.1"), Addr("127.0.0.1"));
  EXPECT_EQ(LookupHost("10.1"), Addr("10.0.0.1"));
  // This depends on the system resolver mapping localhost.
  EXPECT_EQ(LookupHost("localhost"), Addr("127.0.0.1"));  // from the hosts file
  // The all-ones address is not taken from the numeric parse; it still resolves, through the name
  // lookup.
  EXPECT_EQ(LookupHost("255.255.255.255"), Addr("255.255.255.255"));
  EXPECT_FALSE(LookupHost("").has_value());
}

}  // namespace

}  // namespace cscw
