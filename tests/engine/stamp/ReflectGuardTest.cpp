// SPDX-License-Identifier: MIT
#include "stamp/ReflectGuard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Endpoint.h"

namespace quillmere::stamp {
namespace {

std::uint32_t Address(const char* text) { return inet_addr(text); }

// Of either family, as the text is written; an IPv4 one on an IPv6 socket is ::ffff:a.b.c.d.
TStampReceived Packet(const char* from, int port, const char* to = "10.1.0.1") {
  TStampReceived p;
  p.From = EndpointOf(from, static_cast<std::uint16_t>(port), {});
  if (to != nullptr) p.To = EndpointOf(to, 0, {});
  return p;
}

const std::vector<TLocalNet> Nets = {{Address("10.1.0.1"), Address("255.255.255.0")},
                                     {Address("192.0.2.7"), Address("255.255.255.254")},
                                     {Address("127.0.0.1"), Address("255.0.0.0")}};

TEST(ReflectGuardTest, AnswersOnlyUnicastSendersOnOrdinaryPortsForUnicastDestinations) {
  const struct {
    const char* From;
    int Port;
    const char* To;  // null: unknown
    TRefusal Want;
  } cases[] = {
      {"10.1.0.2", 40000, "10.1.0.1", TRefusal::None},
      {"127.0.0.1", 40000, "127.0.0.1", TRefusal::None},
      {"198.51.100.9", 1, nullptr, TRefusal::None},
      {"10.1.0.2", 862, "10.1.0.1", TRefusal::Sender},  // another reflector
      {"10.1.0.2", 0, "10.1.0.1", TRefusal::Sender},
      {"255.255.255.255", 40000, "10.1.0.1", TRefusal::Sender},
      {"10.1.0.255", 40000, "10.1.0.1", TRefusal::Sender},  // the local net's broadcast
      {"10.1.0.0", 40000, "10.1.0.1", TRefusal::Sender},    // and its network address
      {"10.1.1.0", 40000, "10.1.0.1", TRefusal::None},      // another net's: not known here
      {"192.0.2.6", 40000, "192.0.2.7", TRefusal::None},    // a /31 has no broadcast
      {"224.0.0.1", 40000, "10.1.0.1", TRefusal::Sender},
      {"239.255.255.250", 40000, "10.1.0.1", TRefusal::Sender},
      {"240.0.0.1", 40000, "10.1.0.1", TRefusal::Sender},
      {"0.0.0.0", 40000, "10.1.0.1", TRefusal::Sender},
      {"0.1.2.3", 40000, "10.1.0.1", TRefusal::Sender},
      {"10.1.0.2", 40000, "255.255.255.255", TRefusal::Destination},
      {"10.1.0.2", 40000, "10.1.0.255", TRefusal::Destination},
      {"10.1.0.2", 40000, "224.0.0.251", TRefusal::Destination},
      {"fd00::2", 40000, "fd00::1", TRefusal::None},
      {"::1", 40000, "::1", TRefusal::None},
      {"fe80::2%1", 40000, nullptr, TRefusal::None},
      {"fd00::2", 862, "fd00::1", TRefusal::Sender},
      {"fd00::2", 0, "fd00::1", TRefusal::Sender},
      {"::", 40000, "fd00::1", TRefusal::Sender},
      {"ff02::1", 40000, "fd00::1", TRefusal::Sender},
      {"ff15::1", 40000, "fd00::1", TRefusal::Sender},
      {"fd00::2", 40000, "ff02::1", TRefusal::Destination},
      {"fd00::2", 40000, "::", TRefusal::Destination},
      // IPv4 senders on a socket of both families: IPv4's rules.
      {"::ffff:10.1.0.2", 40000, "::ffff:10.1.0.1", TRefusal::None},
      {"::ffff:10.1.0.255", 40000, "::ffff:10.1.0.1", TRefusal::Sender},
      {"::ffff:0.0.0.0", 40000, "::ffff:10.1.0.1", TRefusal::Sender},
      {"::ffff:10.1.0.0", 40000, "::ffff:10.1.0.1", TRefusal::Sender},
      {"::ffff:224.0.0.1", 40000, "::ffff:10.1.0.1", TRefusal::Sender},
      {"::ffff:10.1.0.2", 862, "::ffff:10.1.0.1", TRefusal::Sender},
      {"::ffff:10.1.0.2", 40000, "::ffff:224.0.0.251", TRefusal::Destination},
      {"::ffff:10.1.0.2", 40000, "::ffff:10.1.0.255", TRefusal::Destination},
      {"::ffff:10.1.0.2", 40000, "::ffff:255.255.255.255", TRefusal::Destination},
  };
  for (const auto& c : cases) {
    const TStampReceived p = Packet(c.From, c.Port, c.To);
    EXPECT_EQ(CheckAddresses(p.From, p.To, Nets), c.Want)
        << c.From << ":" << c.Port << " to " << (c.To ? c.To : "?");
  }
}

TEST(ReflectGuardTest, TheRateCapHoldsOverAllSenders) {
  TReflectGuard guard(1000, Nets);  // a bucket of 100
  std::uint32_t number = 0;
  int admitted = 0;
  // 1000 packets from different senders at one instant: the bucket's depth passes.
  for (int i = 0; i < 1000; ++i)
    admitted += guard.Admit(Packet("10.1.0.2", 20000 + i), 0, false, number) == TRefusal::None;
  EXPECT_EQ(admitted, 100);
  // One second later at 10,000 a second: the cap's 1000 and the bucket's 100 at most.
  admitted = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::int64_t at = 1'000'000'000 + i * 100'000;
    admitted += guard.Admit(Packet("10.1.0.3", 40000), at, false, number) == TRefusal::None;
  }
  EXPECT_GE(admitted, 1000);
  EXPECT_LE(admitted, 1100);
  EXPECT_EQ(guard.Admit(Packet("10.1.0.2", 862), 5'000'000'000, false, number), TRefusal::Sender);
}

TEST(ReflectGuardTest, StatefulNumbersEachSenderFromZeroAndForgetsIdleOnes) {
  TReflectGuard guard(100000, Nets);
  std::uint32_t sent = 12345;  // the senders' own numbers, never one twice in a row
  const auto next = [&](const char* from, int port, std::int64_t at) {
    std::uint32_t number = sent++;
    EXPECT_EQ(guard.Admit(Packet(from, port), at, true, number), TRefusal::None);
    return number;
  };
  EXPECT_EQ(next("10.1.0.2", 40000, 0), 0u);
  EXPECT_EQ(next("10.1.0.2", 40000, 1000000), 1u);
  EXPECT_EQ(next("10.1.0.2", 40001, 2000000), 0u);  // another port, another session
  EXPECT_EQ(next("10.1.0.3", 40000, 3000000), 0u);
  EXPECT_EQ(next("10.1.0.2", 40000, 4000000), 2u);
  // IPv6 senders by all 128 bits and the port.
  EXPECT_EQ(next("fd00::2", 40000, 4000000), 0u);
  EXPECT_EQ(next("fd01::2", 40000, 4000000), 0u);
  EXPECT_EQ(next("fd00::3", 40000, 4000000), 0u);
  EXPECT_EQ(next("fd00::2", 40001, 4000000), 0u);
  EXPECT_EQ(next("fd00::2", 40000, 5000000), 1u);
  // A minute and more without a packet: the session starts again.
  EXPECT_EQ(next("10.1.0.2", 40000, 70'000'000'000), 0u);
  // A packet held back by the cap still counts as arrived.
  TReflectGuard capped(1, Nets);
  std::uint32_t number = 0;
  EXPECT_EQ(capped.Admit(Packet("10.1.0.2", 40000), 0, true, number), TRefusal::None);
  number = 1;
  EXPECT_EQ(capped.Admit(Packet("10.1.0.2", 40000), 1, true, number), TRefusal::Rate);
  number = 2;
  EXPECT_EQ(capped.Admit(Packet("10.1.0.2", 40000), 2'000'000'000, true, number), TRefusal::None);
  EXPECT_EQ(number, 2u);
}

TEST(ReflectGuardTest, AFullSessionTableForgetsTheSenderHeardLeastRecently) {
  TReflectGuard guard(1'000'000'000, Nets);
  const auto sender = [](std::size_t i) {
    TStampReceived p = Packet("10.2.0.1", 1);
    sockaddr_in from = p.From.V4();
    from.sin_port = htons(static_cast<std::uint16_t>(1000 + i % 60000));
    from.sin_addr.s_addr = htonl(0x0A020001u + static_cast<std::uint32_t>(i / 60000));
    p.From = from;
    return p;
  };
  std::uint32_t number = 0;
  // A real session that goes on while one-packet senders fill the table around it.
  const TStampReceived real = Packet("10.3.0.1", 5000);
  std::uint32_t realNext = 0;
  const auto ping = [&](std::int64_t at) {
    number = realNext;
    ASSERT_EQ(guard.Admit(real, at, true, number), TRefusal::None);
    EXPECT_EQ(number, realNext);
    ++realNext;
  };
  ping(0);
  const std::size_t flood = TReflectGuard::MaxSessions + 500;
  for (std::size_t i = 0; i < flood; ++i) {
    const std::int64_t at = 1 + static_cast<std::int64_t>(i) * 1000;
    number = 7;
    ASSERT_EQ(guard.Admit(sender(i), at, true, number), TRefusal::None) << i;
    ASSERT_EQ(number, 0u) << i;
    if (i % 1000 == 0) ping(at);
  }
  EXPECT_EQ(guard.Sessions(), TReflectGuard::MaxSessions);
  ping(1'000'000'000);  // still its own session, numbered on
  // The first of the flood was forgotten to make room: it starts again at 0, and a new
  // sender is taken as any other.
  number = 1;
  EXPECT_EQ(guard.Admit(sender(0), 1'000'000'001, true, number), TRefusal::None);
  EXPECT_EQ(number, 0u);
  number = 9;
  EXPECT_EQ(guard.Admit(Packet("10.4.0.1", 5000), 1'000'000'002, true, number), TRefusal::None);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(guard.Sessions(), TReflectGuard::MaxSessions);
}

TEST(ReflectGuardTest, ACopyOfThePacketJustBeforeKeepsItsNumber) {
  TReflectGuard guard(100000, Nets);
  const TStampReceived from = Packet("10.1.0.2", 40000);
  // Sender numbers as a duplicating path delivers them: 0, 1, 1, 2, 4, 4, 4, 5.
  const std::uint32_t arrivals[] = {0, 1, 1, 2, 4, 4, 4, 5};
  const std::uint32_t numbered[] = {0, 1, 1, 2, 3, 3, 3, 4};
  for (std::size_t i = 0; i < std::size(arrivals); ++i) {
    std::uint32_t number = arrivals[i];
    EXPECT_EQ(guard.Admit(from, static_cast<std::int64_t>(i), true, number), TRefusal::None);
    EXPECT_EQ(number, numbered[i]) << i;
  }
}

}  // namespace
}  // namespace quillmere::stamp
