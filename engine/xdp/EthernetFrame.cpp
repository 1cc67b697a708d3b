// SPDX-License-Identifier: MIT
#include "xdp/EthernetFrame.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace quillmere {
namespace {

constexpr std::size_t EthernetBytes = 14;
constexpr std::size_t Ip4Bytes = 20;
constexpr std::size_t Ip6Bytes = 40;
constexpr std::size_t UdpBytes = 8;
constexpr std::uint8_t UdpProtocol = 17;

std::uint16_t Load16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

void Store16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// The one's complement sum of big-endian 16-bit words, carries kept for Fold; an odd last byte
// is padded with zero.
std::uint32_t Sum(const std::uint8_t* at, std::size_t bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) sum += Load16(at + i);
  if (bytes % 2 != 0) sum += static_cast<std::uint32_t>(at[bytes - 1]) << 8;
  return sum;
}

std::uint16_t Fold(std::uint32_t sum) {
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

TFrameTemplate::TFrameTemplate(const TFrameAddresses& a, const std::uint8_t* payload,
                               std::size_t length)
    : FLength(length), FV6(a.Dest.IsV6()) {
  const std::size_t ip = FV6 ? Ip6Bytes : Ip4Bytes;
  FBytes.assign(EthernetBytes + ip + UdpBytes + length, 0);
  std::uint8_t* f = FBytes.data();
  std::memcpy(f, a.DestMac.data(), 6);
  std::memcpy(f + 6, a.SourceMac.data(), 6);
  Store16(f + 12, FV6 ? 0x86dd : 0x0800);
  std::uint8_t* h = f + EthernetBytes;
  std::uint8_t* udp = h + ip;
  const auto udpLength = static_cast<std::uint16_t>(UdpBytes + length);
  std::uint32_t pseudo = 0;
  if (FV6) {
    // Flow label 0: the stack's own is a hash of the flow that only it knows.
    h[0] = static_cast<std::uint8_t>(0x60 | a.Tos >> 4);
    h[1] = static_cast<std::uint8_t>(a.Tos << 4);
    Store16(h + 4, udpLength);
    h[6] = UdpProtocol;
    h[7] = a.Ttl;
    std::memcpy(h + 8, &a.Source.V6().sin6_addr, 16);
    std::memcpy(h + 24, &a.Dest.V6().sin6_addr, 16);
    pseudo = Sum(h + 8, 32);
  } else {
    h[0] = 0x45;
    h[1] = a.Tos;
    Store16(h + 2, static_cast<std::uint16_t>(Ip4Bytes + udpLength));
    Store16(h + 6, 0x4000);  // don't fragment, as the socket sends a datagram within the MTU
    h[8] = a.Ttl;
    h[9] = UdpProtocol;
    std::memcpy(h + 12, &a.Source.V4().sin_addr, 4);
    std::memcpy(h + 16, &a.Dest.V4().sin_addr, 4);
    FIpSum = Sum(h, Ip4Bytes);
    pseudo = Sum(h + 12, 8);
  }
  Store16(udp, a.Source.Port());
  Store16(udp + 2, a.Dest.Port());
  Store16(udp + 4, udpLength);
  std::memcpy(udp + UdpBytes, payload, length);
  const std::size_t varying = std::min(length, VaryingPayloadBytes);
  FUdpSum = pseudo + UdpProtocol + udpLength + Sum(udp, UdpBytes) +
            Sum(udp + UdpBytes + varying, length - varying);
  Fill(f, payload, 0);
}

void TFrameTemplate::Fill(std::uint8_t* frame, const std::uint8_t* payload,
                          std::uint16_t ipId) const noexcept {
  std::uint8_t* h = frame + EthernetBytes;
  std::uint8_t* udp = h + (FV6 ? Ip6Bytes : Ip4Bytes);
  const std::size_t varying = std::min(FLength, VaryingPayloadBytes);
  std::memcpy(udp + UdpBytes, payload, varying);
  if (!FV6) {
    Store16(h + 4, ipId);
    Store16(h + 10, Fold(FIpSum + ipId));
  }
  // The varying bytes start the payload at an even offset: their words add as they stand.
  const std::uint16_t sum = Fold(FUdpSum + Sum(udp + UdpBytes, varying));
  Store16(udp + 6, sum == 0 ? 0xffff : sum);  // 0 would say "no checksum"
}

bool ReadFrameDatagram(const std::uint8_t* frame, std::size_t size, TFrameDatagram& out) noexcept {
  if (size < EthernetBytes + Ip4Bytes + UdpBytes) return false;
  const std::uint16_t type = Load16(frame + 12);
  const std::uint8_t* h = frame + EthernetBytes;
  const std::size_t room = size - EthernetBytes;
  const std::uint8_t* udp = nullptr;
  std::size_t ipPayload = 0;  // bytes after the IP header that the IP header claims
  if (type == 0x0800) {
    const std::size_t headerBytes = static_cast<std::size_t>(h[0] & 0x0f) * 4;
    const std::size_t total = Load16(h + 2);
    if (h[0] >> 4 != 4 || headerBytes < Ip4Bytes || h[9] != UdpProtocol) return false;
    if ((Load16(h + 6) & 0x3fff) != 0) return false;  // a fragment
    if (total > room || total < headerBytes + UdpBytes) return false;
    udp = h + headerBytes;
    ipPayload = total - headerBytes;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    std::memcpy(&from.sin_addr, h + 12, 4);
    std::memcpy(&from.sin_port, udp, 2);
    out.From = from;
    out.Tos = h[1];
    out.Ttl = h[8];
  } else if (type == 0x86dd) {
    if (room < Ip6Bytes + UdpBytes || h[0] >> 4 != 6 || h[6] != UdpProtocol) return false;
    ipPayload = Load16(h + 4);
    if (ipPayload > room - Ip6Bytes) return false;
    udp = h + Ip6Bytes;
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    std::memcpy(&from.sin6_addr, h + 8, 16);
    std::memcpy(&from.sin6_port, udp, 2);
    out.From = from;
    out.Tos = static_cast<std::int16_t>((h[0] & 0x0f) << 4 | h[1] >> 4);
    out.Ttl = h[7];
  } else {
    return false;
  }
  // The kernel drops a datagram whose UDP length runs past its IP packet and trims one that
  // ends before it.
  const std::size_t udpLength = Load16(udp + 4);
  if (ipPayload < UdpBytes || udpLength < UdpBytes || udpLength > ipPayload) return false;
  out.Payload = udp + UdpBytes;
  out.Length = udpLength - UdpBytes;
  out.DestPort = Load16(udp + 2);
  return true;
}

}  // namespace quillmere
