// SPDX-License-Identifier: MIT
// Frames and payloads of each address family: the one place that knows how many bytes a frame
// takes around a test datagram's payload, and how small a frame may be for what its payload
// carries. Every rule and figure that turns one into the other calls these.
//
//   frame = payload + 46 over IPv4 (Ethernet 18, IPv4 20, UDP 8)
//   frame = payload + 66 over IPv6 (its header is 20 bytes longer)
//
// Example: PayloadOf(1518, false) is 1472; SmallestFrame(true, TPayloadUse::Cookie) is 84.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere {

// Preamble, start delimiter and the inter-frame gap: what a frame takes on the wire beyond itself.
inline constexpr std::uint64_t WireOverhead = 20;

// Ethernet, IPv4 and UDP bytes counted on top of the payload: frame size = payload + 46.
inline constexpr std::int32_t FrameOverhead = 46;
// The same over IPv6, whose header is 20 bytes longer: frame size = payload + 66.
inline constexpr std::int32_t FrameOverheadIPv6 = 66;
inline constexpr std::int32_t FrameOverheadOf(bool ipv6) {
  return ipv6 ? FrameOverheadIPv6 : FrameOverhead;
}

// What a payload carries beyond the sequence number and length (bytes 0-7), each needing room
// up to a byte of its own: a monotonic send stamp (to byte 15), a search trial's cookie and its
// marker (to 17), a wall-clock stamp with its scale and the host's tag (to 21).
enum class TPayloadUse { Plain, Stamp, Cookie, WallStamp };

inline constexpr std::int32_t MinPayloadOf(TPayloadUse use) {
  switch (use) {
    case TPayloadUse::Stamp:
      return 16;
    case TPayloadUse::Cookie:
      return 18;
    case TPayloadUse::WallStamp:
      return 22;
    default:
      return 8;
  }
}

inline constexpr std::int32_t PayloadOf(std::int32_t frame, bool ipv6) {
  return frame - FrameOverheadOf(ipv6);
}

// The smallest frame of the family whose payload has room for `use`: 54 (IPv6: 74) plain, 62
// (82) stamped, 64 (84) with a cookie, 68 (88) with a wall-clock stamp.
inline constexpr std::int32_t SmallestFrame(bool ipv6, TPayloadUse use = TPayloadUse::Plain) {
  return MinPayloadOf(use) + FrameOverheadOf(ipv6);
}

// The frame bytes that a datagram received with `payload` bytes counts for.
inline constexpr std::uint64_t FrameBytesOf(std::uint64_t payload, bool ipv6) {
  return payload + static_cast<std::uint64_t>(FrameOverheadOf(ipv6));
}

}  // namespace quillmere
