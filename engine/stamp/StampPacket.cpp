// SPDX-License-Identifier: MIT
#include "stamp/StampPacket.h"

#include <algorithm>

namespace quillmere::stamp {
namespace {

template <class T>
void Put(std::uint8_t* out, std::size_t at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
}

template <class T>
T Get(const std::uint8_t* data, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | data[at + i]);
  return value;
}

struct TRange {
  std::size_t Begin, End;
};

// The MBZ octets of each layout that RFC 8972 leaves MBZ as well.
constexpr TRange SenderMbz[] = {{16, 44}};
constexpr TRange ReflectorMbz[] = {{38, 40}, {41, 44}};

template <std::size_t N>
TPacketFault Check(const std::uint8_t* data, std::size_t length, const TRange (&mbz)[N]) {
  if (length < PacketBase) return TPacketFault::Short;
  if (length > MaxPacketSize) return TPacketFault::Long;
  for (const TRange& r : mbz) {
    if (std::any_of(data + r.Begin, data + r.End, [](std::uint8_t b) { return b != 0; }))
      return TPacketFault::Mbz;
  }
  return TPacketFault::None;
}

}  // namespace

void WritePacket(const TSenderPacket& p, std::uint8_t* out) {
  std::fill(out, out + PacketBase, std::uint8_t{0});
  Put(out, 0, p.Sequence);
  Put(out, 4, p.Timestamp);
  Put(out, 12, p.ErrorEstimate);
  Put(out, 14, p.Ssid);
}

void WritePacket(const TReflectorPacket& p, std::uint8_t* out) {
  std::fill(out, out + PacketBase, std::uint8_t{0});
  Put(out, 0, p.Sequence);
  Put(out, 4, p.Timestamp);
  Put(out, 12, p.ErrorEstimate);
  Put(out, 14, p.Ssid);
  Put(out, 16, p.ReceiveTimestamp);
  Put(out, 24, p.SenderSequence);
  Put(out, 28, p.SenderTimestamp);
  Put(out, 36, p.SenderErrorEstimate);
  out[40] = p.SenderTtl;
}

namespace {

// The first 16 octets, the same in both layouts: sequence, timestamp, error estimate, SSID.
template <class TPacket>
void ReadHead(const std::uint8_t* data, TPacket& into) {
  into.Sequence = Get<std::uint32_t>(data, 0);
  into.Timestamp = Get<std::uint64_t>(data, 4);
  into.ErrorEstimate = Get<std::uint16_t>(data, 12);
  into.Ssid = Get<std::uint16_t>(data, 14);
}

}  // namespace

TPacketFault ReadPacket(const std::uint8_t* data, std::size_t length, TSenderPacket& into) {
  const TPacketFault fault = Check(data, length, SenderMbz);
  if (fault != TPacketFault::None) return fault;
  ReadHead(data, into);
  return fault;
}

TPacketFault ReadPacket(const std::uint8_t* data, std::size_t length, TReflectorPacket& into) {
  const TPacketFault fault = Check(data, length, ReflectorMbz);
  if (fault != TPacketFault::None) return fault;
  ReadHead(data, into);
  into.ReceiveTimestamp = Get<std::uint64_t>(data, 16);
  into.SenderSequence = Get<std::uint32_t>(data, 24);
  into.SenderTimestamp = Get<std::uint64_t>(data, 28);
  into.SenderErrorEstimate = Get<std::uint16_t>(data, 36);
  into.SenderTtl = data[40];
  return fault;
}

}  // namespace quillmere::stamp
