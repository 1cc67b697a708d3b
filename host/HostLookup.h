// SPDX-License-Identifier: MIT
// The host lookups behind "Local IP" and "Mac" in the window and `info` in the command line
// (no Qt). Every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

// What a front end shows in place of a lookup that gave the empty text.
inline constexpr char GetIPError[] = "Get IP Error";
inline constexpr char GetMACError[] = "Get MAC Error";

using TIPv4 = std::array<std::uint8_t, 4>;

// One link of the host as getifaddrs lists it.
struct TAdapter {
  unsigned Index = 0;
  bool Loopback = false;
  std::vector<std::uint8_t> HardwareAddress;
  bool Up = false;
  // Its first IPv4 address, if it has one.
  std::optional<TIPv4> IPv4 = std::nullopt;
  std::string Name = {};
  // Its first IPv6 address that is not link-local, else its first link-local one with the
  // zone ("fe80::1%eth0"); empty where it has none.
  std::string IPv6 = {};
};
std::vector<TAdapter> ListAdapters();

// The first adapter among adapters (in any order): the one that carries traffic, i.e. the
// non-loopback adapter with the lowest index that is up and has a 6-byte hardware address and
// an IPv4 address; where none has all three, the lowest-index non-loopback adapter with a 6-byte
// hardware address. Null when there is neither.
const TAdapter* FirstAdapter(const std::vector<TAdapter>& adapters);

// The first IPv4 address that the resolver gives for the host's own name, as dotted decimal
// text without leading zeros ("192.168.200.1"). Where that is a loopback address (127/8), an
// address that other hosts can send to instead: the first adapter's where it carries traffic,
// else the lowest-index non-loopback link's that is up with a non-loopback IPv4 address (a tun
// device, with no hardware address, included), else the first adapter's though it is down; the
// loopback address only where the host has none of these. The empty text when the name cannot
// be had or resolved.
std::string LookupLocalIP();

// The host's first IPv6 address: the first adapter's (FirstAdapter), else that of the
// lowest-index non-loopback link that is up and has one (a tun device too); the empty text
// where none has one.
std::string PickIPv6(const std::vector<TAdapter>& adapters);
std::string LookupLocalIPv6();

// The hardware address of the first adapter as "02-1B-00-A0-FF-07"; the empty text when there
// is none.
std::string LookupMacAddress();

// A lookup's text, and where it is empty why, for a front end that says more than the window's
// error text.
struct TLookup {
  std::string Text;
  std::string Why;
};

// The system calls behind LookupLocalIP, replaceable in tests.
struct THostNameApi {
  // gethostname's contract: 0 on success, the name in the buffer.
  std::function<int(char* name, std::size_t length)> GetHostName;
  // The first IPv4 address of the name in network order, or nothing and why.
  std::function<std::optional<TIPv4>(const char* name, std::string& why)> FirstIPv4;
};
THostNameApi SystemHostNameApi();
TLookup LocalIPLookup(const THostNameApi& api, const std::vector<TAdapter>& adapters);
TLookup LocalIPLookup();
std::string LookupLocalIP(const THostNameApi& api, const std::vector<TAdapter>& adapters);

// "10.0.0.5": each byte as an unsigned decimal number.
std::string FormatIPv4(const TIPv4& address);

// "02-1B-00-A0-FF-07" of a 6-byte hardware address; empty for any other length.
std::string MacText(const std::vector<std::uint8_t>& mac);

// The MAC text of the first adapter among adapters, or empty.
std::string PickMacAddress(const std::vector<TAdapter>& adapters);
TLookup MacAddressLookup(const std::vector<TAdapter>& adapters);
TLookup MacAddressLookup();

}  // namespace quillmere
