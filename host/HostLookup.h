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

// The first IPv4 address that the resolver gives for the host's own name, as dotted decimal
// text without leading zeros ("192.168.200.1"); the empty text on any failure.
std::string LookupLocalIP();

// The hardware address of the first usable adapter (the non-loopback interface with the lowest
// index that has a 6-byte hardware address) as "02-1B-00-A0-FF-07"; the empty text on failure.
std::string LookupMacAddress();

// The system calls behind LookupLocalIP, replaceable in tests.
struct THostNameApi {
  // gethostname's contract: 0 on success, the name in the buffer.
  std::function<int(char* name, std::size_t length)> GetHostName;
  // The first IPv4 address of the name in network order, or nothing.
  std::function<std::optional<std::array<std::uint8_t, 4>>(const char* name)> FirstIPv4;
};
THostNameApi SystemHostNameApi();
std::string LookupLocalIP(const THostNameApi& api);

// "10.0.0.5": each byte as an unsigned decimal number.
std::string FormatIPv4(const std::array<std::uint8_t, 4>& address);

// One link of the host as getifaddrs lists it.
struct TAdapter {
  unsigned Index = 0;
  bool Loopback = false;
  std::vector<std::uint8_t> HardwareAddress;
};
std::vector<TAdapter> ListAdapters();

// The MAC text of the first usable adapter among adapters (in any order), or empty.
std::string PickMacAddress(const std::vector<TAdapter>& adapters);

}  // namespace quillmere
