// SPDX-License-Identifier: MIT
#include "IpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "Endpoint.h"

namespace quillmere {
namespace {

TEST(IpAddressTest, IsValidIPAcceptsEmptyOrFourDecimalPartsUpTo255) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"1.2.3.4", true},
      {"01.002.3.4", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"127.0.0.1", true},
      {"0000000000001.2.3.4", true},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1.2.3.4.", false},
      {"1..2.3", false},
      {".1.2.3", false},
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"+1.2.3.4", false},
      {"1.2.3.-4", false},
      {"256.1.1.1", false},
      {"1.2.3.256", false},
      {"99999999999.1.1.1", false},
      {"1.2.3.99999999999999999999", false},
      {"a.b.c.d", false},
      {"1.2.3.4a", false},
      {".", false},
      {"...", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIP(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(IpAddressTest, ParseIPv4ReadsEveryPartAsDecimal) {
  const struct {
    const char* text;
    const char* address;  // empty: no address
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"010.0.0.1", "10.0.0.1"},
      {"08.1.2.3", "8.1.2.3"},
      {"192.168.001.010", "192.168.1.10"},
      {"000.000.000.000", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"", ""},
      {"1.2.3", ""},
      {"256.0.0.1", ""},
      {"1.2.3.4.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseIPv4(c.text);
    if (*c.address == '\0') {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    in_addr address{};
    address.s_addr = *parsed;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    EXPECT_EQ(std::string(text), c.address);
  }
}

// Every form of an address text: its family, and the socket address a worker makes of it (as
// senders are named); "lo" is index 1 in every network namespace.
TEST(IpAddressTest, AddressTextsOfEitherFamily) {
  const struct {
    const char* text;
    int family;
    const char* address;  // "": refused by the worker's reading too
  } cases[] = {
      {"10.0.0.1", AF_INET, "10.0.0.1:1500"},
      {"fd00::2", AF_INET6, "[fd00::2]:1500"},
      {"[fd00::2]", AF_INET6, "[fd00::2]:1500"},
      {"FD00:0:0::0002", AF_INET6, "[fd00::2]:1500"},
      {"::1", AF_INET6, "[::1]:1500"},
      {"::ffff:10.0.0.1", AF_INET6, "[::ffff:10.0.0.1]:1500"},
      {"ff15::1", AF_INET6, "[ff15::1]:1500"},
      {"fe80::1%lo", AF_INET6, "[fe80::1%lo]:1500"},
      {"[fe80::1%1]", AF_INET6, "[fe80::1%lo]:1500"},
      {"ff02::1%lo", AF_INET6, "[ff02::1%lo]:1500"},
      // The form is right, the zone names no interface: the option's check refuses it.
      {"fe80::1%0", AF_INET6, ""},
      {"fe80::1%4294967295", AF_INET6, ""},
      {"fe80::1%qa-none", AF_INET6, ""},
      {"fe80::1", AF_UNSPEC, ""},     // link-local needs its zone
      {"fd00::1%lo", AF_UNSPEC, ""},  // and nothing else takes one
      {"fe80::1%", AF_UNSPEC, ""},
      {"fe80::1%a/b", AF_UNSPEC, ""},
      {"fe80::1%1234567890123456", AF_UNSPEC, ""},
      {"[fd00::2]:1500", AF_UNSPEC, ""},
      {"[fd00::2", AF_UNSPEC, ""},
      {"fd00::2]", AF_UNSPEC, ""},
      {"[[fd00::2]]", AF_UNSPEC, ""},
      {"[10.0.0.1]", AF_UNSPEC, ""},
      {" fd00::2", AF_UNSPEC, ""},
      {"fd00::2 ", AF_UNSPEC, ""},
      {"fd00:::2", AF_UNSPEC, ""},
      {"fd00::2::3", AF_UNSPEC, ""},
      {"1:2:3:4:5:6:7:8:9", AF_UNSPEC, ""},
      {"fd00::g", AF_UNSPEC, ""},
      {"", AF_UNSPEC, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FamilyOfText(c.text), c.family);
    const bool made = *c.address != '\0';
    if (c.family == AF_INET6) {
      EXPECT_EQ(ParseIPv6(c.text).has_value(), made);
    }
    if (made) {
      EXPECT_EQ(AddressAndPort(EndpointOf(c.text, 1500, {})), c.address);
    }
  }
  EXPECT_TRUE(IsMulticastIPv6("ff15::1"));
  EXPECT_FALSE(IsMulticastIPv6("fd00::1"));
  EXPECT_FALSE(IsMulticastIPv6("239.1.2.3"));
}

}  // namespace
}  // namespace quillmere
