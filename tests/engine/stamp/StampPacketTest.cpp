// SPDX-License-Identifier: MIT
#include "stamp/StampPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillmere::stamp {
namespace {

// The octets at [at, at + size) as one big-endian number.
std::uint64_t OctetsAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
  return value;
}

TEST(StampPacketTest, SenderFieldsSitWhereTheRfcPutsThem) {
  TSenderPacket p{0x01020304u, 0x1112131415161718u, 0x8A05u, 0xBEEFu};
  std::vector<std::uint8_t> bytes(60, 0xEE);
  WritePacket(p, bytes.data());
  EXPECT_EQ(OctetsAt(bytes, 0, 4), 0x01020304u);
  EXPECT_EQ(OctetsAt(bytes, 4, 8), 0x1112131415161718u);
  EXPECT_EQ(OctetsAt(bytes, 12, 2), 0x8A05u);
  EXPECT_EQ(OctetsAt(bytes, 14, 2), 0xBEEFu);
  for (std::size_t i = 16; i < 44; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (std::size_t i = 44; i < 60; ++i) EXPECT_EQ(bytes[i], 0xEE) << "padding " << i;
  TSenderPacket back;
  ASSERT_EQ(ReadPacket(bytes.data(), bytes.size(), back), TPacketFault::None);
  EXPECT_EQ(back.Sequence, p.Sequence);
  EXPECT_EQ(back.Timestamp, p.Timestamp);
  EXPECT_EQ(back.ErrorEstimate, p.ErrorEstimate);
  EXPECT_EQ(back.Ssid, p.Ssid);
}

TEST(StampPacketTest, ReflectorFieldsSitWhereTheRfcPutsThem) {
  TReflectorPacket p;
  p.Sequence = 0xA1A2A3A4u;
  p.Timestamp = 0xB1B2B3B4B5B6B7B8u;
  p.ErrorEstimate = 0xC1C2u;
  p.Ssid = 0xD1D2u;
  p.ReceiveTimestamp = 0xE1E2E3E4E5E6E7E8u;
  p.SenderSequence = 0xF1F2F3F4u;
  p.SenderTimestamp = 0x0102030405060708u;
  p.SenderErrorEstimate = 0x1112u;
  p.SenderTtl = 63;
  std::vector<std::uint8_t> bytes(44, 0xEE);
  WritePacket(p, bytes.data());
  const struct {
    std::size_t At, Size;
    std::uint64_t Value;
  } fields[] = {
      {0, 4, p.Sequence},
      {4, 8, p.Timestamp},
      {12, 2, p.ErrorEstimate},
      {14, 2, p.Ssid},
      {16, 8, p.ReceiveTimestamp},
      {24, 4, p.SenderSequence},
      {28, 8, p.SenderTimestamp},
      {36, 2, p.SenderErrorEstimate},
      {38, 2, 0},
      {40, 1, p.SenderTtl},
      {41, 3, 0},
  };
  for (const auto& f : fields)
    EXPECT_EQ(OctetsAt(bytes, f.At, f.Size), f.Value) << "octet " << f.At;
  TReflectorPacket back;
  ASSERT_EQ(ReadPacket(bytes.data(), bytes.size(), back), TPacketFault::None);
  EXPECT_EQ(back.ReceiveTimestamp, p.ReceiveTimestamp);
  EXPECT_EQ(back.SenderTimestamp, p.SenderTimestamp);
  EXPECT_EQ(back.SenderTtl, 63);
  EXPECT_EQ(back.Ssid, p.Ssid);
}

TEST(StampPacketTest, ReadersRefuseShortPacketsAndSetMbzOctets) {
  const struct {
    bool Reflector;
    std::size_t Length;
    int SetOctet;  // -1: none
    TPacketFault Fault;
  } cases[] = {
      {false, 44, -1, TPacketFault::None},    {false, 43, -1, TPacketFault::Short},
      {false, 0, -1, TPacketFault::Short},    {false, 1473, -1, TPacketFault::None},
      {false, 65508, -1, TPacketFault::Long}, {false, 44, 14, TPacketFault::None},  // SSID
      {false, 44, 16, TPacketFault::Mbz},     {false, 44, 43, TPacketFault::Mbz},
      {false, 45, 44, TPacketFault::None},  // padding may hold anything
      {true, 44, -1, TPacketFault::None},     {true, 43, -1, TPacketFault::Short},
      {true, 44, 38, TPacketFault::Mbz},      {true, 44, 39, TPacketFault::Mbz},
      {true, 44, 40, TPacketFault::None},  // the TTL
      {true, 44, 41, TPacketFault::Mbz},      {true, 44, 43, TPacketFault::Mbz},
      {true, 44, 14, TPacketFault::None},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(c.Length, 64), 0);
    if (c.SetOctet >= 0) bytes[static_cast<std::size_t>(c.SetOctet)] = 1;
    TSenderPacket s;
    TReflectorPacket r;
    const TPacketFault fault =
        c.Reflector ? ReadPacket(bytes.data(), c.Length, r) : ReadPacket(bytes.data(), c.Length, s);
    EXPECT_EQ(fault, c.Fault) << (c.Reflector ? "reflector" : "sender") << " packet of " << c.Length
                              << " octets, octet " << c.SetOctet << " set";
  }
}

}  // namespace
}  // namespace quillmere::stamp
