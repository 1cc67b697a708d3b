// SPDX-License-Identifier: MIT
#include "stamp/StampTlv.h"

#include <gtest/gtest.h>

#include <vector>

#include "stamp/StampPacket.h"

namespace quillmere::stamp {
namespace {

constexpr std::uint8_t Ef = 46;

TEST(StampTlvTest, TheSendersTlvsSitWhereRfc8972PutsThem) {
  std::vector<std::uint8_t> p(PacketBase + ClassOfServiceBytes + HostCheckBytes + 10, 0xEE);
  WriteSenderTlvs({Ef, 0x01020304}, p.data(), p.size());
  const std::vector<std::uint8_t> want = {
      0x80, 4,   0, 4, Ef << 2, 0,   0,   0,                // Class of Service: DSCP1 EF
      0x80, 252, 0, 8, 'Q',     'M', 'H', 'T', 1, 2, 3, 4,  // the host check
      0x80, 1,   0, 6, 0,       0,   0,   0,   0, 0};       // Extra Padding over the rest
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + PacketBase, p.end()), want);
  // 1..3 octets left over stay as they were: no TLV fits there.
  std::vector<std::uint8_t> odd(PacketBase + ClassOfServiceBytes + 2, 0);
  WriteSenderTlvs({Ef, 0}, odd.data(), odd.size());
  EXPECT_EQ(odd[PacketBase + ClassOfServiceBytes], 0);
}

TEST(StampTlvTest, WhatDoesNotFitIsLeftOutTheHostCheckFirst) {
  const TSenderTlvs both{Ef, 7};
  EXPECT_EQ(TlvBytes(both), ClassOfServiceBytes + HostCheckBytes);
  EXPECT_EQ(TlvBytes(FitTlvs(both, 1000)), TlvBytes(both));
  const TSenderTlvs cos = FitTlvs(both, PacketBase + ClassOfServiceBytes);
  EXPECT_EQ(cos.Dscp, Ef);
  EXPECT_EQ(cos.HostTag, 0u);
  EXPECT_EQ(TlvBytes(FitTlvs(both, PacketBase)), 0u);
}

TEST(StampTlvTest, AReflectorTouchesOnlyTheTlvsItKnowsAndStopsWhereOneOverruns) {
  std::vector<std::uint8_t> p(PacketBase, 0);
  // An unknown type, a Class of Service TLV, then one whose length runs past the packet.
  for (std::uint8_t b : {0x80, 200, 0, 2, 9, 9}) p.push_back(b);
  for (std::uint8_t b : {0x80, 4, 0, 4, Ef << 2, 0, 0, 0}) p.push_back(b);
  for (std::uint8_t b : {0x80, 4, 0, 40, Ef << 2, 0, 0, 0}) p.push_back(b);
  std::vector<std::uint8_t> reply = p;
  EXPECT_EQ(AnswerTlvs(reply.data(), reply.size(), {Ef << 2, 0}), Ef << 2);
  EXPECT_TRUE(std::equal(p.begin(), p.begin() + PacketBase + 6, reply.begin()));
  EXPECT_EQ(reply[PacketBase + 6], 0);                   // U cleared
  EXPECT_EQ(reply[PacketBase + 10], Ef << 2 | Ef >> 4);  // DSCP1, DSCP2 (EF as it arrived)
  EXPECT_EQ(reply[PacketBase + 11], Ef << 4 & 0xF0);     // DSCP2's low four bits
  EXPECT_TRUE(std::equal(p.begin() + PacketBase + 14, p.end(), reply.begin() + PacketBase + 14));
  // Padding of an RFC 8762 sender is not TLVs: it goes back as it came.
  std::vector<std::uint8_t> plain(100);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::uint8_t> copy = plain;
  EXPECT_EQ(AnswerTlvs(copy.data(), copy.size(), {0, 5}), -1);
  EXPECT_EQ(copy, plain);
}

TEST(StampTlvTest, RepliesThatDidNotUnderstandAnswerNothing) {
  const TSenderTlvs asked{Ef, 7};
  std::vector<std::uint8_t> p(PacketBase + TlvBytes(asked), 0);
  WriteSenderTlvs(asked, p.data(), p.size());
  // Returned as sent (U set) or zeroed, as an RFC 8762 reflector may.
  EXPECT_FALSE(ReadAnswers(asked, p.data(), p.size()).ClassOfService);
  EXPECT_FALSE(ReadAnswers(asked, p.data(), p.size()).SameHost);
  std::fill(p.begin() + PacketBase, p.end(), 0);
  EXPECT_FALSE(ReadAnswers(asked, p.data(), p.size()).ClassOfService);
  EXPECT_FALSE(ReadAnswers(asked, p.data(), p.size()).SameHost);
  // Cut short: whatever the length claims, nothing past the octets given is read.
  WriteSenderTlvs(asked, p.data(), p.size());
  AnswerTlvs(p.data(), p.size(), {0, 7});
  EXPECT_TRUE(ReadAnswers(asked, p.data(), p.size()).SameHost);
  EXPECT_FALSE(ReadAnswers(asked, p.data(), p.size() - 1).SameHost);
}

}  // namespace
}  // namespace quillmere::stamp
