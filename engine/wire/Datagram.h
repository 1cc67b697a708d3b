// SPDX-License-Identifier: MIT
// The test datagram: what a transmitter writes and a receiver reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmere {

// Ethernet, IPv4 and UDP bytes counted on top of the payload: frame size = payload + 46.
inline constexpr std::int32_t FrameOverhead = 46;
// The same over IPv6, whose header is 20 bytes longer: frame size = payload + 66.
inline constexpr std::int32_t FrameOverheadIPv6 = 66;
inline constexpr std::int32_t FrameOverheadOf(bool ipv6) {
  return ipv6 ? FrameOverheadIPv6 : FrameOverhead;
}
// The largest payload (a 1518-byte frame); both workers' buffers are this size.
inline constexpr std::size_t DatagramBufferSize = 1472;

// Payload layout: sequence (u32, bytes 0-3), payload length (i32, bytes 4-7), zeros after;
// with send stamps, the sender's monotonic nanoseconds (u64, bytes 8-15) where there is room.
// Every field is little-endian on the wire whatever the host's byte order.
inline constexpr std::size_t StampOffset = 8;
inline constexpr std::int32_t MinStampedPayload = 16;  // a 62-byte frame
// A datagram that asks for reports (a search's trial) carries instead a random cookie of its
// trial (u64, bytes 8-15) and the marker 'Q' 'C' (bytes 16-17); the receiver echoes the cookie.
// Such a datagram carries no send stamp.
inline constexpr std::size_t CookieOffset = 8;
inline constexpr std::size_t CookieMarkerOffset = 16;
inline constexpr std::uint8_t CookieMarker[2] = {'Q', 'C'};
inline constexpr std::int32_t MinCookiePayload = 18;  // a 64-byte frame
inline void StoreLE32(std::uint8_t* at, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, sizeof value);  // one store on the hot path
  } else {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
  }
}

inline std::uint32_t LoadLE32(const std::uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  } else {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
  }
}

inline void StoreLE64(std::uint8_t* at, std::uint64_t value) {
  StoreLE32(at, static_cast<std::uint32_t>(value));
  StoreLE32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint64_t LoadLE64(const std::uint8_t* at) {
  return LoadLE32(at) | static_cast<std::uint64_t>(LoadLE32(at + 4)) << 32;
}

inline void WriteDatagramHeader(std::uint8_t* payload, std::uint32_t sequence,
                                std::int32_t payloadLen) {
  StoreLE32(payload, sequence);
  StoreLE32(payload + 4, static_cast<std::uint32_t>(payloadLen));
}

inline std::uint32_t ReadSequence(const std::uint8_t* payload) { return LoadLE32(payload); }
inline std::uint32_t ReadLengthField(const std::uint8_t* payload) { return LoadLE32(payload + 4); }

inline void WriteCookie(std::uint8_t* payload, std::uint64_t cookie) {
  StoreLE64(payload + CookieOffset, cookie);
  payload[CookieMarkerOffset] = CookieMarker[0];
  payload[CookieMarkerOffset + 1] = CookieMarker[1];
}

// The cookie of a datagram of `have` bytes, 0 when it carries none.
inline std::uint64_t ReadCookie(const std::uint8_t* payload, std::size_t have) {
  if (have < static_cast<std::size_t>(MinCookiePayload) ||
      payload[CookieMarkerOffset] != CookieMarker[0] ||
      payload[CookieMarkerOffset + 1] != CookieMarker[1])
    return 0;
  return LoadLE64(payload + CookieOffset);
}

}  // namespace quillmere
