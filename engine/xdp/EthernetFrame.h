// SPDX-License-Identifier: MIT
// The Ethernet frames of the AF_XDP path: the headers that the sender lays before each datagram
// as the kernel's UDP socket would, and a received frame read as the datagram that a socket
// would have given for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sock/SockAddress.h"

namespace quillmere {

using TMacAddress = std::array<std::uint8_t, 6>;

// Ethernet, IP and UDP header bytes before the payload.
inline constexpr std::size_t FrameHeaderBytes(bool v6) { return v6 ? 62 : 42; }
// The payload bytes that a transmitter changes from one datagram to the next: the sequence,
// the length field and the send stamp (wire/Datagram.h); the rest of a run's payload is fixed.
inline constexpr std::size_t VaryingPayloadBytes = 16;

struct TFrameAddresses {
  TMacAddress SourceMac{};
  TMacAddress DestMac{};
  TSockAddress Source;  // address and port; the family of both
  TSockAddress Dest;
  std::uint8_t Tos = 0;   // IPv6: the traffic class
  std::uint8_t Ttl = 64;  // IPv6: the hop limit
};

// One run's frame, laid out once: headers and the payload as it stands at the start, and the
// checksums' sums over what never changes, so that a frame for another datagram of the run costs
// its varying bytes and two checksums.
class TFrameTemplate {
 public:
  TFrameTemplate() = default;
  TFrameTemplate(const TFrameAddresses& addresses, const std::uint8_t* payload, std::size_t length);

  const std::vector<std::uint8_t>& Bytes() const noexcept { return FBytes; }
  std::size_t PayloadLength() const noexcept { return FLength; }
  // Makes `frame`, which holds Bytes(), the frame of `payload` (the run's payload with only its
  // first VaryingPayloadBytes changed) with this IPv4 identification (IPv6 has none).
  void Fill(std::uint8_t* frame, const std::uint8_t* payload, std::uint16_t ipId) const noexcept;

 private:
  std::vector<std::uint8_t> FBytes;
  std::size_t FLength = 0;
  bool FV6 = false;
  std::uint32_t FIpSum = 0;   // the IPv4 header's words but the identification's
  std::uint32_t FUdpSum = 0;  // the pseudo-header, UDP header and payload past the varying bytes
};

// What a UDP socket would have given for a received frame.
struct TFrameDatagram {
  const std::uint8_t* Payload = nullptr;
  std::size_t Length = 0;  // the UDP length less its header
  TSockAddress From;
  std::uint16_t DestPort = 0;
  std::int16_t Tos = 0;  // IPv6: the traffic class
  std::int16_t Ttl = 0;  // IPv6: the hop limit
};

// Reads an Ethernet frame of `size` bytes as a UDP datagram of IPv4 or IPv6. False for anything
// the kernel's UDP socket would not have delivered whole: another protocol, an IPv4 fragment,
// IPv6 extension headers, lengths that the frame does not hold. Never reads past `size`.
bool ReadFrameDatagram(const std::uint8_t* frame, std::size_t size, TFrameDatagram& out) noexcept;

}  // namespace quillmere
