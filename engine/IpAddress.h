// SPDX-License-Identifier: MIT
// The address text check shared by every front end, and the one reading of an accepted text.
#pragma once

#include <cstdint>
#include <optional>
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

// True for a name the kernel could give an interface: 1..15 bytes, not "." or "..", without
// '/', ':' or white space (what it refuses in a new name).
bool IsValidInterfaceName(std::string_view name);

}  // namespace quillmere
