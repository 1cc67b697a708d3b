// SPDX-License-Identifier: MIT
// The address text check shared by every front end, and the one reading of an accepted text.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// True for the empty text or four dot-separated decimal parts of 0..255 (leading zeros allowed,
// so "001" is 1). Blanks, signs, empty parts and anything after the fourth part fail.
bool IsValidIP(std::string_view text);

// The address of a non-empty text that IsValidIP accepts, in network byte order, every part read
// as decimal ("010" is 10, never octal 8). Empty result for the empty text and refused texts.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);

// What a worker binds or sends to for an address text: whenEmpty for the empty text, else the
// decimal reading; a text nobody checked reads as all ones, as the classic inet_addr would.
std::uint32_t WorkerAddress(std::string_view text, std::uint32_t whenEmpty);

// True for an address (network byte order) of an IPv4 multicast group (224.0.0.0/4).
bool IsMulticastAddress(std::uint32_t address);
// True for a text that IsValidIP accepts and that names an IPv4 multicast group.
bool IsMulticastIP(std::string_view text);

// An IPv6 address text as written: the address in any form of RFC 4291 (an IPv4 tail too), in
// brackets or not, then for a link-local address (fe80::/10, ff02::/16, ff01::/16) the zone
// after '%' that it needs (an interface name or index), which no other address may have.
struct TIPv6Text {
  in6_addr Address{};
  std::string Zone;
};
std::optional<TIPv6Text> ReadIPv6(std::string_view text);

// The interface index of a zone: a name or an index that the host has; none otherwise.
std::optional<std::uint32_t> ZoneIndex(const std::string& zone);

// The socket address (port 0) of an IPv6 text that ReadIPv6 accepts and whose zone the host
// has; none otherwise. Never a name lookup.
std::optional<sockaddr_in6> ParseIPv6(std::string_view text);

// AF_INET for a non-empty text that IsValidIP accepts, AF_INET6 for one that ReadIPv6 accepts,
// else AF_UNSPEC (the empty text too).
int FamilyOfText(std::string_view text);

// True for an IPv6 multicast group (ff00::/8).
bool IsMulticastIPv6(std::string_view text);

// True for a name the kernel could give an interface: 1..15 bytes, not "." or "..", without
// '/', ':' or white space (what it refuses in a new name).
bool IsValidInterfaceName(std::string_view name);

}  // namespace quillmere
