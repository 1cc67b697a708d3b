// SPDX-License-Identifier: MIT
#include "tx/TxLoop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "IntervalCounts.h"
#include "TxLoopProbe.h"
#include "TxRun.h"

namespace quillmere {
namespace {

using test::Range;
using test::TFakeClock;
using test::TFakeSockets;
using test::TTxRun;

constexpr std::uint32_t Wrap32 = 0xFFFFFFFFu;

TEST(TxLoopTest, PacingTargetsFollowTheRunsMilliseconds) {
  // Datagrams sent once the clock has stepped, one millisecond at a time, to `at` ms.
  const struct {
    std::int32_t rate;
    std::uint32_t at;
    std::uint64_t sent;
  } cases[] = {
      {1, 499, 0},  {1, 500, 1},    {10, 49, 0},    {10, 50, 1},    {100, 4, 0},
      {100, 5, 1},  {500, 1, 0},    {500, 2, 1},    {500, 3, 2},    {500, 4, 2},
      {500, 5, 2},  {1500, 1, 2},   {1500, 2, 3},   {1500, 3, 4},   {1000, 0, 0},
      {1000, 1, 1}, {1000, 37, 37}, {10000, 1, 10}, {10000, 7, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " at " << c.at << " ms");
    TTxRun run(1518, c.rate);
    run.SendDue();
    for (std::uint32_t ms = 1; ms <= c.at; ++ms) {
      run.Clock.Advance(1);
      run.SendDue();
    }
    EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), c.sent);
  }
}

TEST(TxLoopTest, AClockJumpMakesItsDatagramsDueBackToBack) {
  TTxRun run(1518, 10000);
  run.Clock.Advance(16);
  for (int pass = 0; pass < 160; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), 160u);
  for (int pass = 0; pass < 10; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCount(), 160u);
  EXPECT_EQ(run.SentSequences(), Range(1, 160));
}

TEST(TxLoopTest, AnUnwritableSocketIsCaughtUpWithInABurst) {
  TTxRun run(1518, 1000);
  run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
  for (int ms = 0; ms < 20; ++ms) {
    run.Clock.Advance(1);
    run.Loop.Pass();
  }
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), 0u);
  run.Sockets.SetDefaultSendResult(TSendResult::Sent);
  for (int pass = 0; pass < 20; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), 20u);
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), 20u);
  // A datagram the socket was not ready for used no number.
  EXPECT_EQ(run.SentSequences(), Range(1, 20));
}

TEST(TxLoopTest, RateZeroSendsInEveryPass) {
  TTxRun run(1518, 0);
  run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::NotReady, TSendResult::Sent});
  for (int pass = 0; pass < 25; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCount(), 25u);
  EXPECT_EQ(run.SentSequences(), Range(1, 24));
}

TEST(TxLoopTest, DatagramCarriesSequenceAndPayloadLength) {
  const struct {
    std::int32_t frameSize;
    std::vector<std::uint8_t> header;  // bytes 0..7 of the first datagram
  } cases[] = {
      {54, {0x01, 0, 0, 0, 0x08, 0, 0, 0}},
      {1000, {0x01, 0, 0, 0, 0xBA, 0x03, 0, 0}},
      {1518, {0x01, 0, 0, 0, 0xC0, 0x05, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frameSize);
    TTxRun run(c.frameSize, 0);
    for (int pass = 0; pass < 300; ++pass) run.Loop.Pass();
    const auto sends = run.Sockets.Sends();
    ASSERT_EQ(sends.size(), 300u);
    const auto& first = sends.front().Bytes;
    ASSERT_EQ(first.size(), static_cast<std::size_t>(c.frameSize - FrameOverhead));
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 8), c.header);
    for (std::size_t i = 0; i < sends.size(); ++i) {
      const auto& bytes = sends[i].Bytes;
      ASSERT_EQ(bytes.size(), first.size());
      EXPECT_EQ(sends[i].Sequence(), i + 1);
      EXPECT_EQ(sends[i].LengthField(), c.frameSize - FrameOverhead);
      for (std::size_t at = 8; at < bytes.size(); ++at) ASSERT_EQ(bytes[at], 0) << at;
    }
    // Little-endian whatever the host: 258 is 02 01 00 00.
    const auto& n258 = sends[257].Bytes;
    EXPECT_EQ(std::vector<std::uint8_t>(n258.begin(), n258.begin() + 4),
              (std::vector<std::uint8_t>{0x02, 0x01, 0, 0}));
  }
}

TEST(TxLoopTest, AddressesAreReadAsDecimal) {
  const struct {
    const char* local;
    const char* dest;
    const char* bound;
    const char* to;
  } cases[] = {
      {"", "", "0.0.0.0:0", "255.255.255.255:1500"},
      {"127.0.0.1", "127.0.0.2", "127.0.0.1:0", "127.0.0.2:1500"},
      {"010.0.0.1", "010.0.0.1", "10.0.0.1:0", "10.0.0.1:1500"},
      {"08.1.2.3", "08.1.2.3", "8.1.2.3:0", "8.1.2.3:1500"},
      {"192.168.001.010", "255.255.255.255", "192.168.1.10:0", "255.255.255.255:1500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.local << " -> " << c.dest);
    TTxRun run(1518, 0, c.local, c.dest);
    run.Loop.Pass();
    ASSERT_EQ(run.Sockets.Bound().size(), 1u);
    EXPECT_EQ(AddressAndPort(run.Sockets.Bound()[0]), c.bound);
    ASSERT_EQ(run.Sockets.Sends().size(), 1u);
    EXPECT_EQ(AddressAndPort(run.Sockets.Sends()[0].To), c.to);
  }
}

TEST(TxLoopTest, IntervalEndsOnlyWhenMoreThanTheRefreshTimeHasPassed) {
  TTxRun run(1518, 0);
  run.Clock.Advance(1000);
  run.Loop.Pass();
  EXPECT_EQ(run.Figures.Report().Interval, 0u);
  // This pass's two readings say 1001 ms; the next interval starts at a fresh one, 1010.
  run.Clock.QueueReadings({101001, 101001, 101010});
  run.Loop.Pass();
  const TIntervalReport first = run.Figures.Report();
  EXPECT_EQ(test::CountsOf(first), (test::TCounts{1u, 1001u, 2u}));
  EXPECT_DOUBLE_EQ(first.Rate, 2.0 * 1518 * 8 / (1001 * 1000.0));
  run.Clock.Set(102010);
  run.Loop.Pass();
  EXPECT_EQ(run.Figures.Report().Interval, 1u);
  run.Clock.Set(102011);
  run.Loop.Pass();
  const TIntervalReport second = run.Figures.Report();
  EXPECT_EQ(test::CountsOf(second), (test::TCounts{2u, 1001u, 2u}));
}

TEST(TxLoopTest, RateDividesByTheMeasuredTime) {
  // 100 frames/s: 100 datagrams of 1518 bytes by 1001 ms.
  TTxRun run(1518, 100);
  for (int ms = 1; ms <= 1001; ++ms) {
    run.Clock.Advance(1);
    run.SendDue();
  }
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{1u, 1001u, 100u}));
  EXPECT_NEAR(r.Rate, 1.2132, 0.00005);
  EXPECT_DOUBLE_EQ(r.Rate, 100.0 * 1518 * 8 / 1001000.0);
  EXPECT_DOUBLE_EQ(run.Figures.Rate(), r.Rate);
}

TEST(TxLoopTest, RefusedSendsUseTheirNumberButAreNotCounted) {
  TTxRun run(1518, 0);
  run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::Refused, TSendResult::Sent,
                           TSendResult::Refused, TSendResult::Sent});
  for (int pass = 0; pass < 5; ++pass) run.Loop.Pass();
  run.Clock.Advance(1001);
  run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
  run.Loop.Pass();
  std::vector<std::uint32_t> handedOver;
  for (const auto& send : run.Sockets.Sends()) handedOver.push_back(send.Sequence());
  EXPECT_EQ(handedOver, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(run.SentSequences(), (std::vector<std::uint32_t>{1, 3, 5}));
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(r.Datagrams, 3u);
  EXPECT_EQ(r.Refused, 2u);
  EXPECT_DOUBLE_EQ(r.Rate, 3.0 * 1518 * 8 / 1001000.0);
}

TEST(TxLoopTest, RefusalsStayInTheirIntervalAndTheFirstReasonIsKept) {
  TTxRun run(1518, 0);
  // Two refusals for different reasons in the first interval, none in the second.
  run.Sockets.SetRefusalError(EACCES);
  run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::Refused});
  run.Loop.Pass();
  run.Loop.Pass();
  run.Sockets.SetRefusalError(EPERM);
  run.Sockets.ScriptSends({TSendResult::Refused, TSendResult::Sent});
  run.Loop.Pass();
  run.Loop.Pass();
  EXPECT_EQ(run.Figures.RefusalError(), EACCES);
  run.Clock.Advance(1001);
  run.Loop.Pass();
  TIntervalReport r = run.Figures.Report();
  ASSERT_EQ(r.Interval, 1u);
  EXPECT_EQ(r.Refused, 2u);
  run.Loop.Pass();
  run.Clock.Advance(1001);
  run.Loop.Pass();
  r = run.Figures.Report();
  ASSERT_EQ(r.Interval, 2u);
  EXPECT_GT(r.Datagrams, 0u);
  EXPECT_EQ(r.Refused, 0u);
  EXPECT_EQ(run.Figures.RefusalError(), EACCES);
}

TEST(TxLoopTest, PacingAndIntervalsCarryOverTheClockWrap) {
  TTxRun run(1518, 1000, "", "127.0.0.1", Wrap32 - 255);
  for (int ms = 1; ms <= 1100; ++ms) {
    run.Clock.Advance(1);
    run.SendDue();
  }
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), 1100u);
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{1u, 1001u, 1001u}));
}

TEST(TxLoopTest, SequenceWrapsToZeroThenOne) {
  TTxRun run(1518, 0);
  TTxLoopProbe::SetTotal(run.Loop, Wrap32 - 1);
  for (int pass = 0; pass < 3; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.SentSequences(), (std::vector<std::uint32_t>{Wrap32, 0, 1}));
}

TEST(TxLoopTest, PacingHoldsPastTwoToTheThirtyTwoMilliseconds) {
  // One frame a second, 2^32 + 100 ms into the run: 4294967 datagrams are due. A 32-bit
  // elapsed time would have fallen back to 100 ms, with nothing due.
  constexpr std::uint64_t Due = 4294967;
  TTxRun run(1518, 1);
  run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
  for (int step = 0; step < 4; ++step) {
    run.Clock.Advance(std::uint32_t{1} << 30);
    run.Loop.Pass();
  }
  run.Clock.Advance(100);
  run.Sockets.SetDefaultSendResult(TSendResult::Sent);
  for (int pass = 0; pass < 1000; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.SentSequences(), Range(1, 1000));
  // With the run's total near the target, the pace stays exact.
  TTxLoopProbe::SetTotal(run.Loop, Due - 5);
  EXPECT_EQ(run.SendDue(), 5u);
  // The next falls due at 4294967500 ms, the one after it 1000 ms later.
  for (const std::uint32_t wait : {103u, 999u}) {
    run.Clock.Advance(wait);
    EXPECT_EQ(run.SendDue(), 0u);
    run.Clock.Advance(1);
    EXPECT_EQ(run.SendDue(), 1u);
  }
  EXPECT_EQ(run.Sockets.LastSend()->Sequence(), Due + 2);
}

TEST(TxLoopTest, PacingHoldsPastTwoToTheThirtyTwoDatagrams) {
  // 10000 frames/s for 429496730 ms: the target is 2^32 + 4, which cut to 32 bits would be 4.
  TTxRun run(1518, 10000);
  run.Clock.Advance(429496730);
  for (int pass = 0; pass < 1000; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), 1000u);
}

TEST(TxLoopTest, PacedSequenceWrapsOnTheWireAndPacingGoesOn) {
  TTxRun run(1518, 10000);
  TTxLoopProbe::SetTotal(run.Loop, (std::uint64_t{1} << 32) - 5);
  run.Clock.Advance(429496730);
  EXPECT_EQ(run.SendDue(), 9u);
  EXPECT_EQ(run.SentSequences(), (std::vector<std::uint32_t>{Wrap32 - 3, Wrap32 - 2, Wrap32 - 1,
                                                             Wrap32, 0, 1, 2, 3, 4}));
  run.Clock.Advance(1);
  EXPECT_EQ(run.SendDue(), 10u);
  EXPECT_EQ(run.Sockets.LastSend()->Sequence(), 14u);
}

TEST(TxLoopTest, DestroyingTheLoopClosesItsSocketOnce) {
  TFakeClock clock;
  TFakeSockets sockets;
  TPublishedFigures figures{0.0};
  const TTxConfig config{1472, 0, 1000, "", "127.0.0.1"};
  {
    TTxLoop loop(config, sockets, clock, figures);
    ASSERT_TRUE(loop.SetUp());
    loop.Pass();
  }
  EXPECT_EQ(sockets.CallNames(),
            (std::vector<std::string>{"Socket", "SetBroadcast", "Bind", "Connect", "Close"}));
}

}  // namespace
}  // namespace quillmere
