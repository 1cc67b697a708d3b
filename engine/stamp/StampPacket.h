// SPDX-License-Identifier: MIT
// STAMP test packets in unauthenticated mode: the Session-Sender's (RFC 8762 4.2.1) and the
// Session-Reflector's (4.3.1), 44 octets each, big-endian, any padding after them. Octets 14-15
// carry the Session-Sender Identifier of RFC 8972 (zero from a plain RFC 8762 sender); the other
// MBZ octets are zero in both documents, and a packet with any of them set is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere::stamp {

inline constexpr std::size_t PacketBase = 44;
// The largest UDP payload over IPv4.
inline constexpr std::size_t MaxPacketSize = 65507;
inline constexpr std::uint16_t StampPort = 862;

struct TSenderPacket {
  std::uint32_t Sequence = 0;
  std::uint64_t Timestamp = 0;  // raw 64-bit stamp, NTP or PTP as the Z bit says
  std::uint16_t ErrorEstimate = 0;
  std::uint16_t Ssid = 0;
};

struct TReflectorPacket {
  std::uint32_t Sequence = 0;
  std::uint64_t Timestamp = 0;  // T3, at the reflector's send
  std::uint16_t ErrorEstimate = 0;
  std::uint16_t Ssid = 0;
  std::uint64_t ReceiveTimestamp = 0;  // T2
  std::uint32_t SenderSequence = 0;
  std::uint64_t SenderTimestamp = 0;  // T1, as the sender wrote it
  std::uint16_t SenderErrorEstimate = 0;
  std::uint8_t SenderTtl = 0;
};

enum class TPacketFault {
  None,
  Short,  // fewer than 44 octets
  Long,   // more than a UDP datagram over IPv4 holds (a truncated receive)
  Mbz,    // an octet that must be zero is not
};

// Write the 44 octets at out; what follows them is left as it is.
void WritePacket(const TSenderPacket& packet, std::uint8_t* out);
void WritePacket(const TReflectorPacket& packet, std::uint8_t* out);

// Read a received packet of length octets; into is written only when the packet is sound.
TPacketFault ReadPacket(const std::uint8_t* data, std::size_t length, TSenderPacket& into);
TPacketFault ReadPacket(const std::uint8_t* data, std::size_t length, TReflectorPacket& into);

}  // namespace quillmere::stamp
