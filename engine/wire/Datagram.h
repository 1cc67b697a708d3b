// SPDX-License-Identifier: MIT
// The test datagram: what a transmitter writes and a receiver reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wire/Frame.h"

namespace quillmere {

// The largest payload (a 1518-byte frame); both workers' buffers are this size.
inline constexpr std::size_t DatagramBufferSize = 1472;

// Payload layout: sequence (u32, bytes 0-3), payload length (i32, bytes 4-7), zeros after;
// with send stamps, the sender's monotonic nanoseconds (u64, bytes 8-15) where there is room.
// Every field is little-endian on the wire whatever the host's byte order.
inline constexpr std::size_t StampOffset = 8;
inline constexpr std::int32_t MinStampedPayload = MinPayloadOf(TPayloadUse::Stamp);
// Wall-clock stamps (comparable between hosts whose clocks agree) say so after the stamp:
// nanoseconds since 1970 of UTC or of TAI (bytes 8-15), the marker 'Q' 'R' (UTC) or 'Q' 'T'
// (TAI) (bytes 16-17), and the sending host's tag (u32, bytes 18-21), so that a receiver on the
// same host knows the clocks are one. A monotonic stamp leaves bytes 16.. zero.
inline constexpr std::size_t WallMarkerOffset = 16;
inline constexpr std::size_t HostTagOffset = 18;
inline constexpr std::uint8_t UtcMarker[2] = {'Q', 'R'};
inline constexpr std::uint8_t TaiMarker[2] = {'Q', 'T'};
inline constexpr std::int32_t MinWallStampedPayload = MinPayloadOf(TPayloadUse::WallStamp);
// A datagram that asks for reports (a search's trial) carries instead a random cookie of its
// trial (u64, bytes 8-15) and the marker 'Q' 'C' (bytes 16-17); the receiver echoes the cookie.
// Such a datagram carries no send stamp.
inline constexpr std::size_t CookieOffset = 8;
inline constexpr std::size_t CookieMarkerOffset = 16;
inline constexpr std::uint8_t CookieMarker[2] = {'Q', 'C'};
inline constexpr std::int32_t MinCookiePayload = MinPayloadOf(TPayloadUse::Cookie);
// A sender's closing datagram (its end mark), sent once after its last numbered datagram: the
// next number in the sequence field, the run's length field, the last number the run took
// (u32, bytes 8-11; refused datagrams took theirs too), zeros at bytes 12-15 and the marker
// 'Q' 'E' (bytes 16-17), in a payload of the run's size or of MinEndMarkPayload where the run's
// is smaller. A receiver that knows the mark reads "this sender ended at number N" and counts
// the datagram as nothing else; one that does not (the window) counts it as one more datagram
// in sequence, so that it shows no loss for it.
inline constexpr std::size_t EndMarkLastOffset = 8;
inline constexpr std::size_t EndMarkMarkerOffset = 16;
inline constexpr std::uint8_t EndMarkMarker[2] = {'Q', 'E'};
inline constexpr std::int32_t MinEndMarkPayload = 18;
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

// The scale and host tag that follow a wall-clock stamp (the tag written once per slot).
inline void WriteWallMarker(std::uint8_t* payload, bool tai, std::uint32_t hostTag) {
  const std::uint8_t* marker = tai ? TaiMarker : UtcMarker;
  payload[WallMarkerOffset] = marker[0];
  payload[WallMarkerOffset + 1] = marker[1];
  StoreLE32(payload + HostTagOffset, hostTag);
}

// The scale letter of a wall-clock stamp ('R' UTC, 'T' TAI) of a datagram of `have` bytes that
// carries a stamp; 0 for a monotonic one.
inline std::uint8_t ReadWallMarker(const std::uint8_t* payload, std::size_t have) {
  if (have < static_cast<std::size_t>(MinWallStampedPayload) ||
      payload[WallMarkerOffset] != UtcMarker[0])
    return 0;
  const std::uint8_t scale = payload[WallMarkerOffset + 1];
  return scale == UtcMarker[1] || scale == TaiMarker[1] ? scale : 0;
}

inline std::uint32_t ReadHostTag(const std::uint8_t* payload) {
  return LoadLE32(payload + HostTagOffset);
}

inline void WriteEndMark(std::uint8_t* payload, std::uint32_t last) {
  StoreLE32(payload + EndMarkLastOffset, last);
  StoreLE32(payload + EndMarkLastOffset + 4, 0);
  payload[EndMarkMarkerOffset] = EndMarkMarker[0];
  payload[EndMarkMarkerOffset + 1] = EndMarkMarker[1];
}

// Whether a datagram of `have` bytes is a closing datagram; its last number is then at
// EndMarkLastOffset (LoadLE32).
inline bool IsEndMark(const std::uint8_t* payload, std::size_t have) {
  return have >= static_cast<std::size_t>(MinEndMarkPayload) &&
         payload[EndMarkMarkerOffset] == EndMarkMarker[0] &&
         payload[EndMarkMarkerOffset + 1] == EndMarkMarker[1];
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
