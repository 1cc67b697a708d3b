// SPDX-License-Identifier: MIT
#include "xdp/EthernetFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Endpoint.h"
#include "Settings.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

TFrameAddresses Addresses(const char* from, const char* to) {
  TFrameAddresses a;
  a.SourceMac = {0x02, 0, 0, 0, 0, 1};
  a.DestMac = {0x02, 0, 0, 0, 0, 2};
  a.Source = EndpointOf(from, 40001, TSockAddress{});
  a.Dest = EndpointOf(to, TestPort, TSockAddress{});
  a.Tos = 0xb8;
  a.Ttl = 17;
  return a;
}

std::vector<std::uint8_t> Payload(std::size_t length, std::uint32_t sequence) {
  std::vector<std::uint8_t> p(length, 0);
  WriteDatagramHeader(p.data(), sequence, static_cast<std::int32_t>(length));
  if (length >= 16) StoreLE64(p.data() + StampOffset, 0x0102030405060708ull * sequence);
  for (std::size_t i = 16; i < length; ++i) p[i] = static_cast<std::uint8_t>(i * 7);
  return p;
}

// The one's complement sum of the words, folded: 0xffff over a block with a right checksum.
std::uint16_t Folded(const std::uint8_t* at, std::size_t bytes, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < bytes; i += 2)
    sum += static_cast<std::uint32_t>(at[i] << 8 | at[i + 1]);
  if (bytes % 2 != 0) sum += static_cast<std::uint32_t>(at[bytes - 1]) << 8;
  while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

// Both checksums of a frame, worked out from scratch over the whole frame.
void ExpectChecksumsHold(const std::vector<std::uint8_t>& f, bool v6) {
  const std::uint8_t* ip = f.data() + 14;
  const std::size_t ipBytes = v6 ? 40 : 20;
  const std::uint8_t* udp = ip + ipBytes;
  const std::size_t udpBytes = f.size() - 14 - ipBytes;
  if (!v6) {
    EXPECT_EQ(Folded(ip, 20), 0xffff);
  }
  const std::uint32_t pseudo =
      Folded(ip + (v6 ? 8 : 12), v6 ? 32 : 8) + 17 + static_cast<std::uint32_t>(udpBytes);
  EXPECT_EQ(Folded(udp, udpBytes, pseudo), 0xffff);
  EXPECT_NE(udp[6] << 8 | udp[7], 0);
}

TEST(EthernetFrameTest, TheTemplateIsTheFrameThatTheSocketSends) {
  const std::vector<std::uint8_t> p = Payload(16, 1);
  const TFrameTemplate t(Addresses("10.0.0.1", "10.0.0.2"), p.data(), p.size());
  const std::vector<std::uint8_t> head = {
      0x02, 0,    0, 0,  0, 2, 0x02, 0, 0,  0,  0, 1, 0x08, 0x00,  // Ethernet
      0x45, 0xb8, 0, 44, 0, 0, 0x40, 0, 17, 17,                    // IPv4, DF, TTL 17, UDP
  };
  const std::vector<std::uint8_t>& f = t.Bytes();
  ASSERT_EQ(f.size(), 14u + 20 + 8 + 16);  // a 62-byte frame less its FCS
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.begin() + 24), head);
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 26, f.begin() + 34),
            (std::vector<std::uint8_t>{10, 0, 0, 1, 10, 0, 0, 2}));
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 34, f.begin() + 40),
            (std::vector<std::uint8_t>{0x9c, 0x41, 0x05, 0xdc, 0, 24}));
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 42, f.end()), p);
  ExpectChecksumsHold(f, false);
}

TEST(EthernetFrameTest, AFilledFrameIsTheOneLaidOutForItsDatagram) {
  for (const bool v6 : {false, true}) {
    for (const std::size_t length : {8u, 16u, 17u, 22u, 1452u}) {
      SCOPED_TRACE(testing::Message() << (v6 ? "IPv6 " : "IPv4 ") << length);
      const TFrameAddresses a =
          v6 ? Addresses("fd00::1", "fd00::2") : Addresses("10.0.0.1", "10.0.0.2");
      const std::vector<std::uint8_t> first = Payload(length, 1);
      const TFrameTemplate run(a, first.data(), first.size());
      for (const std::uint32_t sequence : {2u, 0xffffu, 0xfffffffeu}) {
        const std::vector<std::uint8_t> p = Payload(length, sequence);
        std::vector<std::uint8_t> frame = run.Bytes();
        run.Fill(frame.data(), p.data(), static_cast<std::uint16_t>(sequence * 31));
        // The same bytes as a frame laid out for this datagram alone, the identification apart.
        std::vector<std::uint8_t> alone = TFrameTemplate(a, p.data(), p.size()).Bytes();
        if (!v6) {
          alone[18] = frame[18], alone[19] = frame[19], alone[24] = frame[24],
          alone[25] = frame[25];
          EXPECT_EQ(frame[18] << 8 | frame[19], static_cast<std::uint16_t>(sequence * 31));
        }
        EXPECT_EQ(frame, alone);
        ExpectChecksumsHold(frame, v6);
        TFrameDatagram read;
        ASSERT_TRUE(ReadFrameDatagram(frame.data(), frame.size(), read));
        EXPECT_EQ(std::vector<std::uint8_t>(read.Payload, read.Payload + read.Length), p);
        EXPECT_EQ(read.From, a.Source);
        EXPECT_EQ(read.DestPort, TestPort);
        EXPECT_EQ(read.Tos, 0xb8);
        EXPECT_EQ(read.Ttl, 17);
      }
    }
  }
}

TEST(EthernetFrameTest, OnlyWholeUdpDatagramsAreRead) {
  const std::vector<std::uint8_t> p = Payload(20, 5);
  const std::vector<std::uint8_t> v4 =
      TFrameTemplate(Addresses("10.0.0.1", "10.0.0.2"), p.data(), p.size()).Bytes();
  const std::vector<std::uint8_t> v6 =
      TFrameTemplate(Addresses("fd00::1", "fd00::2"), p.data(), p.size()).Bytes();
  struct TCase {
    const char* What;
    const std::vector<std::uint8_t>& Frame;
    std::size_t At;
    std::uint8_t Value;
    bool Read;
    std::size_t Length;  // what was read
  };
  for (const TCase& c : std::vector<TCase>{
           {"IPv4 as laid out", v4, 0, 0x02, true, 20},
           {"IPv6 as laid out", v6, 0, 0x02, true, 20},
           {"ARP", v4, 13, 0x06, false, 0},
           {"IPv4 version 5", v4, 14, 0x55, false, 0},
           {"IPv4 header of 16 bytes", v4, 14, 0x44, false, 0},
           {"IPv4 header longer than the packet", v4, 14, 0x4f, false, 0},
           {"TCP", v4, 23, 6, false, 0},
           {"a first fragment", v4, 20, 0x60, false, 0},
           {"a later fragment", v4, 21, 0x01, false, 0},
           {"IPv4 total length past the frame", v4, 17, 63, false, 0},
           {"UDP length past the IPv4 packet", v4, 39, 29, false, 0},
           {"UDP length below its header", v4, 39, 7, false, 0},
           {"UDP length short of the packet: trimmed", v4, 39, 20, true, 12},
           {"IPv6 extension header first", v6, 20, 0, false, 0},
           {"IPv6 payload length past the frame", v6, 19, 29, false, 0},
           {"UDP length past the IPv6 payload", v6, 59, 29, false, 0},
       }) {
    SCOPED_TRACE(c.What);
    std::vector<std::uint8_t> f = c.Frame;
    f[c.At] = c.Value;
    TFrameDatagram read;
    EXPECT_EQ(ReadFrameDatagram(f.data(), f.size(), read), c.Read);
    if (c.Read) {
      EXPECT_EQ(read.Length, c.Length);
    }
  }
  // Ethernet's padding after a short packet is not the datagram's.
  std::vector<std::uint8_t> padded = v4;
  padded.resize(v4.size() + 6, 0xee);
  TFrameDatagram read;
  ASSERT_TRUE(ReadFrameDatagram(padded.data(), padded.size(), read));
  EXPECT_EQ(read.Length, 20u);
  // Every cut short of the UDP length is refused, and nothing is read past the size.
  for (std::size_t size = 0; size < v4.size(); ++size) {
    std::vector<std::uint8_t> cut(v4.begin(), v4.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ReadFrameDatagram(cut.data(), cut.size(), read)) << size;
  }
}

TEST(EthernetFrameTest, AnyBytesAreReadWithoutFault) {
  std::mt19937 random(33);
  const std::vector<std::uint8_t> p = Payload(30, 9);
  const std::vector<std::uint8_t> v4 =
      TFrameTemplate(Addresses("10.0.0.1", "10.0.0.2"), p.data(), p.size()).Bytes();
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> f = v4;
    f.resize(random() % (v4.size() + 8));
    for (int flips = 0; flips < 4 && !f.empty(); ++flips)
      f[random() % f.size()] = static_cast<std::uint8_t>(random());
    TFrameDatagram read;
    if (ReadFrameDatagram(f.data(), f.size(), read)) {
      ASSERT_GE(read.Payload, f.data());
      ASSERT_LE(read.Payload + read.Length, f.data() + f.size());
    }
  }
}

}  // namespace
}  // namespace quillmere
