// SPDX-License-Identifier: MIT
#include "IpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quillmere
