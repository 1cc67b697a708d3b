// SPDX-License-Identifier: MIT
#include "options/MetricsAddress.h"

#include <gtest/gtest.h>

namespace quillmere::cli {
namespace {

TEST(MetricsAddress, TakesAnAddressOfEitherFamilyAndAPort) {
  const struct {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:9464", "127.0.0.1:9464"},
      {"010.000.0.1:080", "10.0.0.1:80"},  // decimal throughout, as the address check reads it
      {"0.0.0.0:1", "0.0.0.0:1"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {":9464", nullptr},
      {"127.0.0.1:0", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:99999999999999999999", nullptr},
      {"127.0.0.1:+80", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:80 ", nullptr},
      {"127.0.0.1:80s", nullptr},
      {"127.0.0.256:80", nullptr},
      {"1.2.3:80", nullptr},
      {"1.2.3.4.5:80", nullptr},
      {"0x7f.0.0.1:80", nullptr},
      {"localhost:80", nullptr},
      {"127.0.0.1:80:81", nullptr},
      // IPv6 in brackets, canonical as the system writes it; a zone only where it is needed.
      {"[::1]:80", "[::1]:80"},
      {"[::]:1501", "[::]:1501"},
      {"[FD91:0::0002]:9464", "[fd91::2]:9464"},
      {"[::ffff:10.0.0.1]:80", "[::ffff:10.0.0.1]:80"},
      {"[fe80::1%lo]:80", "[fe80::1%lo]:80"},
      {"[fe80::1%1]:80", "[fe80::1%lo]:80"},
      {"[fe80::1]:80", nullptr},
      {"[fd91::2%lo]:80", nullptr},
      {"[fe80::1%nosuchif0]:80", nullptr},
      {"::1:80", nullptr},
      {"fd91::2:9464", nullptr},
      {"[fd91::2]", nullptr},
      {"[fd91::2]:", nullptr},
      {"[fd91::2]:0", nullptr},
      {"[fd91::2:80", nullptr},
      {"fd91::2]:80", nullptr},
      {"[10.0.0.1]:80", nullptr},
      {"[]:80", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseMetricsAddress(c.text);
    if (c.canonical) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, c.canonical);
    } else {
      EXPECT_FALSE(parsed.has_value()) << *parsed;
    }
  }
}

}  // namespace
}  // namespace quillmere::cli
