// SPDX-License-Identifier: MIT
#include "HostLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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

// A host whose first adapter carries traffic with 192.0.2.7, beside a down device that comes
// first by index.
const std::vector<TAdapter> TwoAdapters = {
    {3, false, {0x02, 0, 0, 0, 0, 0x03}, false, std::nullopt},
    {9, false, {0x02, 0, 0, 0, 0, 0x09}, true, TAddress{192, 0, 2, 7}},
};

TEST(HostLookup, LocalAddressThroughTheSeam) {
  const std::vector<TAdapter> loopbackOnly = {
      {1, true, std::vector<std::uint8_t>(6, 0), true, TAddress{127, 0, 0, 1}}};
  const std::vector<TAdapter> noIPv4 = {{4, false, {0x02, 0, 0, 0, 0, 0x04}, true, std::nullopt}};
  // No adapter has all three: the first by index is the one whose MAC the window shows.
  const std::vector<TAdapter> downWithIPv4 = {
      {3, false, {0x02, 0, 0, 0, 0, 0x03}, false, TAddress{198, 51, 100, 3}},
      {8, false, {0x02, 0, 0, 0, 0, 0x08}, true, std::nullopt}};
  // A VPN's tun device: up, an IPv4 address, no hardware address.
  const TAdapter tun{4, false, {}, true, TAddress{10, 8, 0, 2}};
  const std::vector<TAdapter> tunOnly = {loopbackOnly[0], tun};
  const std::vector<TAdapter> tunBeforeTheFirstAdapter = {tun, TwoAdapters[0], TwoAdapters[1]};
  const std::vector<TAdapter> tunBesideADownAdapter = {downWithIPv4[0], tun};
  const std::vector<TAdapter> downTun = {{4, false, {}, false, TAddress{10, 8, 0, 2}}};
  const std::vector<TAdapter> tunWithLoopbackAddress = {
      {4, false, {}, true, TAddress{127, 9, 0, 1}}};
  const struct {
    const char* Name;
    int HostNameResult;
    std::optional<TAddress> Resolved;
    const std::vector<TAdapter>& Adapters;
    const char* Expected;
  } cases[] = {
      {"resolved", 0, TAddress{192, 168, 200, 1}, TwoAdapters, "192.168.200.1"},
      {"no leading zeros", 0, TAddress{10, 0, 0, 5}, TwoAdapters, "10.0.0.5"},
      {"no host name", -1, TAddress{10, 0, 0, 5}, TwoAdapters, ""},
      {"name not resolved", 0, std::nullopt, TwoAdapters, ""},
      {"127.0.1.1 gives the first adapter's", 0, TAddress{127, 0, 1, 1}, TwoAdapters, "192.0.2.7"},
      {"anything in 127/8 counts", 0, TAddress{127, 200, 0, 9}, TwoAdapters, "192.0.2.7"},
      {"loopback where nothing else", 0, TAddress{127, 0, 1, 1}, loopbackOnly, "127.0.1.1"},
      {"loopback where no adapter has IPv4", 0, TAddress{127, 0, 0, 1}, noIPv4, "127.0.0.1"},
      {"the first adapter's even where it is down", 0, TAddress{127, 0, 1, 1}, downWithIPv4,
       "198.51.100.3"},
      {"128.0.0.1 is no loopback", 0, TAddress{128, 0, 0, 1}, TwoAdapters, "128.0.0.1"},
      {"a tun device's where it is the only link up", 0, TAddress{127, 0, 1, 1}, tunOnly,
       "10.8.0.2"},
      {"the first adapter's before a tun device's", 0, TAddress{127, 0, 1, 1},
       tunBeforeTheFirstAdapter, "192.0.2.7"},
      {"a tun device that is up before a down adapter", 0, TAddress{127, 0, 1, 1},
       tunBesideADownAdapter, "10.8.0.2"},
      {"not a tun device that is down", 0, TAddress{127, 0, 1, 1}, downTun, "127.0.1.1"},
      {"not a loopback address on another link", 0, TAddress{127, 0, 1, 1}, tunWithLoopbackAddress,
       "127.0.1.1"},
      {"a resolved address beside a tun device stays", 0, TAddress{192, 168, 200, 1}, tunOnly,
       "192.168.200.1"},
  };
  for (const auto& c : cases) {
    std::string asked;
    std::size_t length = 0;
    const THostNameApi api{[&](char* name, std::size_t size) {
                             length = size;
                             std::strcpy(name, "quill");
                             return c.HostNameResult;
                           },
                           [&](const char* name, std::string& why) {
                             asked = name;
                             why = "Name or service not known";
                             return c.Resolved;
                           }};
    EXPECT_EQ(LookupLocalIP(api, c.Adapters), c.Expected) << c.Name;
    EXPECT_EQ(length, 1024u) << c.Name;
    EXPECT_EQ(asked, c.HostNameResult == 0 ? "quill" : "") << c.Name;
  }
}

// What the command line adds to "Get IP Error" and "Get MAC Error".
TEST(HostLookup, AFailedLookupSaysWhy) {
  const THostNameApi unresolved{[](char* name, std::size_t) {
                                  std::strcpy(name, "quill");
                                  return 0;
                                },
                                [](const char*, std::string& why) {
                                  why = "Name or service not known";
                                  return std::optional<TAddress>();
                                }};
  EXPECT_EQ(LocalIPLookup(unresolved, TwoAdapters).Why,
            "the host's name \"quill\" does not resolve: Name or service not known");
  const THostNameApi nameless{[](char*, std::size_t) {
                                errno = ENAMETOOLONG;
                                return -1;
                              },
                              unresolved.FirstIPv4};
  EXPECT_EQ(LocalIPLookup(nameless, TwoAdapters).Why,
            "the host's name cannot be had: File name too long");
  EXPECT_EQ(LocalIPLookup(unresolved, TwoAdapters).Text, "");
  const std::vector<TAdapter> loopbackOnly = {
      {1, true, std::vector<std::uint8_t>(6, 0), true, TAddress{127, 0, 0, 1}}};
  EXPECT_EQ(MacAddressLookup(loopbackOnly).Why,
            "no network adapter but loopback has a 6-byte hardware address");
  EXPECT_EQ(MacAddressLookup(TwoAdapters).Text, "02-00-00-00-00-09");
  EXPECT_EQ(MacAddressLookup(TwoAdapters).Why, "");
}

TEST(HostLookup, HostNameFillingTheBufferIsCutToFit) {
  std::string asked;
  const THostNameApi api{[](char* name, std::size_t size) {
                           std::memset(name, 'q', size);
                           return 0;
                         },
                         [&](const char* name, std::string&) {
                           asked = name;
                           return std::optional<TAddress>(TAddress{10, 0, 0, 5});
                         }};
  EXPECT_EQ(LookupLocalIP(api, TwoAdapters), "10.0.0.5");
  EXPECT_EQ(asked, std::string(1023, 'q'));
}

// The real calls: the resolver's answer, or where that is loopback an address of one of the
// host's other links where it has one.
TEST(HostLookup, LocalAddressMatchesTheSystemResolver) {
  std::string resolved;
  if (FILE* getent = popen("timeout 20 getent ahostsv4 \"$(hostname)\"", "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, getent) != nullptr) resolved = line;
    pclose(getent);
  }
  resolved = resolved.substr(0, resolved.find_first_of(" \t\n"));
  const std::string shown = LookupLocalIP();
  if (resolved.rfind("127.", 0) != 0) {
    EXPECT_EQ(shown, resolved);
    return;
  }
  std::vector<std::string> others;
  for (const TAdapter& a : ListAdapters()) {
    if (!a.Loopback && a.IPv4 && (*a.IPv4)[0] != 127) others.push_back(FormatIPv4(*a.IPv4));
  }
  if (others.empty()) {
    EXPECT_EQ(shown, resolved);
  } else {
    EXPECT_NE(std::find(others.begin(), others.end(), shown), others.end()) << shown;
  }
}

// Two hardware addresses and an IPv4 address for the adapters of the tables below.
using TBytes = std::vector<std::uint8_t>;
const TBytes LowMac{0x02, 0, 0, 0, 0, 0x03};
const TBytes Mac{0x02, 0x1B, 0x00, 0xA0, 0xFF, 0x07};
const TAddress Ip{192, 0, 2, 7};

// A table's case: the adapters, and what is picked of them.
struct TPickCase {
  const char* Name;
  std::vector<TAdapter> Adapters;
  const char* Expected;
};

// Where no adapter is up with an IPv4 address: the lowest-index one with a 6-byte address.
TEST(HostLookup, WithoutTrafficPicksTheLowestIndexWithAHardwareAddress) {
  const TBytes mac{0x02, 0x1B, 0x00, 0xA0, 0xFF, 0x07};
  const TBytes other{0x02, 0, 0, 0, 0, 0x30};
  const TPickCase cases[] = {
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
      {"a tun device's address does not make it an adapter",
       {{1, true, TBytes(6, 0), true, TAddress{127, 0, 0, 1}},
        {2, false, {}, true, TAddress{10, 8, 0, 2}}},
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PickMacAddress(c.Adapters), c.Expected) << c.Name;
}

TEST(HostLookup, PicksTheFirstAdapterThatCarriesTraffic) {
  const TPickCase cases[] = {
      {"down device first by index", TwoAdapters, "02-00-00-00-00-09"},
      {"up without IPv4 first",
       {{3, false, LowMac, true, std::nullopt}, {8, false, Mac, true, Ip}},
       "02-1B-00-A0-FF-07"},
      {"down with IPv4 first",
       {{3, false, LowMac, false, Ip}, {8, false, Mac, true, Ip}},
       "02-1B-00-A0-FF-07"},
      {"up with IPv4 but no hardware address",
       {{3, false, {}, true, Ip}, {8, false, Mac, true, Ip}},
       "02-1B-00-A0-FF-07"},
      {"loopback up with IPv4",
       {{1, true, TBytes(6, 0), true, Ip}, {8, false, Mac, true, Ip}},
       "02-1B-00-A0-FF-07"},
      {"lowest of two that carry traffic",
       {{12, false, LowMac, true, Ip}, {8, false, Mac, true, Ip}},
       "02-1B-00-A0-FF-07"},
      {"none carries traffic: lowest index",
       {{3, false, LowMac, true, std::nullopt}, {8, false, Mac, false, Ip}},
       "02-00-00-00-00-03"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickMacAddress(c.Adapters), c.Expected) << c.Name;
}

// The first adapter's IPv6 address; else that of the lowest-index link that is up with one.
TEST(HostLookup, PicksTheFirstAdaptersIPv6Address) {
  const TPickCase cases[] = {
      {"none", {}, ""},
      {"loopback's is not the host's", {{1, true, TBytes(6, 0), true, Ip, "lo", "::1"}}, ""},
      {"the first adapter's",
       {{3, false, LowMac, true, std::nullopt, "a", "fd00::3"},
        {8, false, Mac, true, Ip, "b", "fd00::8"}},
       "fd00::8"},
      {"a tun device's where the first adapter has none",
       {{2, false, {}, true, std::nullopt, "tun0", "fd00::2"}, {8, false, Mac, true, Ip, "b"}},
       "fd00::2"},
      {"not a link that is down",
       {{2, false, {}, false, std::nullopt, "tun0", "fd00::2"}, {8, false, Mac, true, Ip, "b"}},
       ""},
      {"the first adapter's link-local one before another link's",
       {{2, false, {}, true, std::nullopt, "tun0", "fd00::2"},
        {8, false, Mac, true, Ip, "b", "fe80::8%b"}},
       "fe80::8%b"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickIPv6(c.Adapters), c.Expected) << c.Name;
}

}  // namespace
}  // namespace quillmere
