#include "HostLookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace quillmere {
namespace {

using TAddress = std::array<std::uint8_t, 4>;

TEST(HostLookup, FormatsAddressesAsUnsignedDecimal) {
  const struct {
    TAddress Address;
    const char* Text;
  } cases[] = {
      {{192, 168, 200, 1}, "192.168.200.1"},
      {{10, 0, 0, 5}, "10.0.0.5"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{127, 128, 129, 1}, "127.128.129.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatIPv4(c.Address), c.Text);
}

TEST(HostLookup, LocalAddressThroughTheSeam) {
  const struct {
    const char* Name;
    int HostNameResult;
    std::optional<TAddress> Resolved;
    const char* Expected;
  } cases[] = {
      {"resolved", 0, TAddress{192, 168, 200, 1}, "192.168.200.1"},
      {"no leading zeros", 0, TAddress{10, 0, 0, 5}, "10.0.0.5"},
      {"no host name", -1, TAddress{10, 0, 0, 5}, ""},
      {"name not resolved", 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string asked;
    std::size_t length = 0;
    const THostNameApi api{[&](char* name, std::size_t size) {
                             length = size;
                             std::strcpy(name, "quill");
                             return c.HostNameResult;
                           },
                           [&](const char* name) {
                             asked = name;
                             return c.Resolved;
                           }};
    EXPECT_EQ(LookupLocalIP(api), c.Expected) << c.Name;
    EXPECT_EQ(length, 1024u) << c.Name;
    EXPECT_EQ(asked, c.HostNameResult == 0 ? "quill" : "") << c.Name;
  }
}

TEST(HostLookup, HostNameFillingTheBufferIsCutToFit) {
  std::string asked;
  const THostNameApi api{[](char* name, std::size_t size) {
                           std::memset(name, 'q', size);
                           return 0;
                         },
                         [&](const char* name) {
                           asked = name;
                           return std::optional<TAddress>(TAddress{10, 0, 0, 5});
                         }};
  EXPECT_EQ(LookupLocalIP(api), "10.0.0.5");
  EXPECT_EQ(asked, std::string(1023, 'q'));
}

TEST(HostLookup, LocalAddressMatchesTheSystemResolver) {
  std::string expected;
  if (FILE* getent = popen("timeout 20 getent ahostsv4 \"$(hostname)\"", "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, getent) != nullptr) expected = line;
    pclose(getent);
  }
  expected = expected.substr(0, expected.find_first_of(" \t\n"));
  EXPECT_EQ(LookupLocalIP(), expected);
}

TEST(HostLookup, PicksTheNonLoopbackAdapterWithTheLowestIndex) {
  using TBytes = std::vector<std::uint8_t>;
  const TBytes mac{0x02, 0x1B, 0x00, 0xA0, 0xFF, 0x07};
  const TBytes other{0x02, 0, 0, 0, 0, 0x30};
  const struct {
    const char* Name;
    std::vector<TAdapter> Adapters;
    const char* Expected;
  } cases[] = {
      {"none", {}, ""},
      {"loopback only", {{1, true, TBytes(6, 0)}}, ""},
      {"one adapter", {{1, true, TBytes(6, 0)}, {2, false, mac}}, "02-1B-00-A0-FF-07"},
      {"lowest index, listed last", {{7, false, other}, {3, false, mac}}, "02-1B-00-A0-FF-07"},
      {"all zero counts", {{4, false, TBytes(6, 0)}}, "00-00-00-00-00-00"},
      {"no hardware address", {{2, false, {}}, {5, false, mac}}, "02-1B-00-A0-FF-07"},
      {"long hardware address",
       {{2, false, TBytes(20, 0xAB)}, {5, false, mac}},
       "02-1B-00-A0-FF-07"},
      {"loopback with a lower index", {{1, true, other}, {9, false, mac}}, "02-1B-00-A0-FF-07"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickMacAddress(c.Adapters), c.Expected) << c.Name;
}

}  // namespace
}  // namespace quillmere
