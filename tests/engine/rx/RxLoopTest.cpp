// SPDX-License-Identifier: MIT
#include "rx/RxLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "IntervalCounts.h"
#include "RxRun.h"

namespace quillmere {
namespace {

using test::MakeDatagram;
using test::TFakeClock;
using test::TFakeSockets;
using test::TRxRun;

// The largest 32-bit value; one more is 0. It serves here for sequence numbers and for the
// millisecond clock, as both wrap at this point.
constexpr std::uint32_t Wrap32 = 0xFFFFFFFFu;

TEST(RxLoopTest, WorkedExampleGivesRateAndLoss) {
  TRxRun run;
  // 800 of the numbers 1..810 arrive: 100..109 are missing.
  for (std::uint32_t sequence = 1; sequence <= 810; ++sequence) {
    if (sequence < 100 || sequence > 109) run.Sockets.QueueDatagram(MakeDatagram(sequence, 1472));
  }
  run.TakeWaiting();
  // Exactly 1000 ms is not yet more than the refresh time, so nothing is published. The pass at
  // 1016 ends the interval, and the rate is divided by the 1016 ms measured, not by 1000.
  run.PassAt(1000);
  EXPECT_EQ(run.Figures.Report().Interval, 0u);
  run.PassAt(1016);
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{1u, 1016u, 800u}));
  EXPECT_NEAR(r.Rate, 9.5622, 0.00005);
  // Each frame is its payload plus 46 bytes: 800 * 1518 * 8 bits over 1016000 us is 9.5622 Mbit/s.
  // Of 810 numbers expected 10 are missing, which is 1.2346%.
  EXPECT_DOUBLE_EQ(r.Rate, 800.0 * 1518 * 8 / 1016000.0);
  EXPECT_NEAR(r.Loss, 1.2346, 0.00005);
  EXPECT_DOUBLE_EQ(r.Loss, 10.0 / 810.0 * 100.0);
}

TEST(RxLoopTest, AnIntervalWithNothingPublishesZeroAndHundred) {
  TRxRun run;
  run.Sockets.QueueDatagram(MakeDatagram(1, 1472));
  run.Sockets.QueueDatagram(MakeDatagram(3, 1472));
  // This pass takes one datagram and leaves number 3 waiting for the pass that ends the interval.
  run.PassAt(0);
  run.PassAt(1001);  // takes the second datagram, which counts in the interval it ends
  EXPECT_EQ(run.Figures.Report().Datagrams, 2u);
  EXPECT_DOUBLE_EQ(run.Figures.Loss(), 100.0 / 3);
  const std::uint32_t second = run.Clock.Now();
  // The second interval runs from the reading at which the first one ended, so the clock moves on
  // from there. With nothing received there are no numbers to work out a loss from; it is set to
  // 100 rather than left as 0 / 0.
  run.Clock.Set(second + 1001);
  run.Loop.Pass();
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(r.Interval, 2u);
  EXPECT_EQ(r.Datagrams, 0u);
  EXPECT_EQ(r.Rate, 0.0);
  EXPECT_EQ(r.Loss, 100.0);
}

TEST(RxLoopTest, AReceiverHasHeardOnlyOnceANumberedDatagramCame) {
  TRxRun run;
  run.Sockets.QueueDatagram({1, 2});  // too short for a number: no sender
  run.PassAt(0);
  // The two bytes count as a datagram, so this is not the empty interval that gives 100. Without a
  // number nothing can be missing either, and the loss is 0.
  run.PassAt(1001);
  // The window's figure all the same; the report says nobody was heard.
  EXPECT_EQ(run.Figures.Loss(), 0.0);
  EXPECT_FALSE(run.Report.Report().Heard);
  run.Sockets.QueueDatagram(MakeDatagram(1, 1472));
  // This pass takes the datagram; the next one finds 1001 ms gone and ends the interval. Heard
  // belongs to the run, not to an interval, so it stays set through the silent third one.
  run.Loop.Pass();
  run.Clock.Set(run.Clock.Now() + 1001);
  run.Loop.Pass();
  EXPECT_TRUE(run.Report.Report().Heard);
  // Silence afterwards is an outage, not an idle receiver.
  run.Clock.Set(run.Clock.Now() + 1001);
  run.Loop.Pass();
  const TRxInterval silent = run.Report.Report();
  EXPECT_EQ(silent.Interval, 3u);
  EXPECT_TRUE(silent.Heard);
  EXPECT_EQ(silent.Loss, 100.0);
}

TEST(RxLoopTest, IntervalContents) {
  using TBytes = std::vector<std::uint8_t>;
  // An empty optional is queued as a failed receive, while an empty vector is a datagram of no
  // bytes. The two must stay apart, as only the second is counted.
  const std::optional<TBytes> failure;  // a receive that fails
  TBytes lying = MakeDatagram(2, 8);    // says 2147483647 bytes
  StoreLE32(lying.data() + 4, 0x7FFFFFFF);
  // Numbers 5 and 9 span five with two received, so 60% is lost, and the empty datagram beside
  // them changes nothing. 0xFFFFFFFE to 2 spans five across the wrap with four received: 20%. With
  // repeats, more datagrams arrive than numbers were expected, and 1 followed by 0 spans no
  // numbers if measured from first to last; the loss must then be 0, neither negative nor a
  // division by zero.
  const struct {
    const char* what;
    std::vector<std::optional<TBytes>> arrivals;
    std::uint32_t counted;
    std::uint64_t frameBytes;  // each datagram's received length + 46
    double loss;
    std::uint64_t malformed;  // length field not the length, or no whole length field
  } cases[] = {
      {"single datagram", {MakeDatagram(7, 1472)}, 1, 1518, 0.0, 0},
      {"smallest frames", {MakeDatagram(1, 8), MakeDatagram(2, 8)}, 2, 108, 0.0, 0},
      {"short datagram after a long one", {MakeDatagram(7, 1472), TBytes{8, 0}}, 2, 1566, 0.0, 1},
      {"empty datagram", {TBytes{}}, 1, 46, 0.0, 1},
      {"an empty datagram is part of no numbering",
       {TBytes{}, MakeDatagram(5, 8), MakeDatagram(9, 8)},
       3,
       154,
       60.0,
       1},
      {"longer than the buffer counts once", {MakeDatagram(3, 1954)}, 1, 2000, 0.0, 0},
      {"sizes mixed: each at its own length",
       {MakeDatagram(1, 8), MakeDatagram(2, 1472), MakeDatagram(3, 466)},
       3,
       54 + 1518 + 512,
       0.0,
       0},
      {"a lying length field: counted at the length that came",
       {MakeDatagram(1, 1472), lying},
       2,
       1518 + 54,
       0.0,
       1},
      {"numbering wraps",
       {MakeDatagram(Wrap32 - 1, 8), MakeDatagram(Wrap32, 8), MakeDatagram(0, 8),
        MakeDatagram(1, 8)},
       4,
       216,
       0.0,
       0},
      {"numbering wraps with a gap",
       {MakeDatagram(Wrap32 - 1, 8), MakeDatagram(Wrap32, 8), MakeDatagram(0, 8),
        MakeDatagram(2, 8)},
       4,
       216,
       20.0,
       0},
      {"failed receives count nothing",
       {failure, MakeDatagram(1, 1472), failure, MakeDatagram(2, 1472), failure},
       2,
       3036,
       0.0,
       0},
      {"expected count 0", {MakeDatagram(1, 8), MakeDatagram(0, 8)}, 2, 108, 0.0, 0},
      {"duplicates", {MakeDatagram(5, 8), MakeDatagram(5, 8), MakeDatagram(5, 8)}, 3, 162, 0.0, 0},
      {"reordered", {MakeDatagram(6, 8), MakeDatagram(5, 8)}, 2, 108, 0.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new run, since the numbering and the known senders carry over from one
    // interval to the next.
    TRxRun run;
    for (const auto& arrival : c.arrivals) {
      if (arrival) {
        run.Sockets.QueueDatagram(*arrival);
      } else {
        run.Sockets.QueueReceiveFailure();
      }
    }
    run.TakeWaiting();
    run.PassAt(1001);
    const TIntervalReport r = run.Figures.Report();
    ASSERT_EQ(r.Interval, 1u);
    EXPECT_EQ(r.Datagrams, c.counted);
    // A datagram of 2 bytes after one of 1472 adds 48, so the length must be that of the receive
    // itself, not of what the buffer held before. One of 1954 bytes adds its full 2000.
    EXPECT_EQ(r.FrameBytes, c.frameBytes);
    EXPECT_EQ(r.PayloadBytes, c.frameBytes - 46 * c.counted);
    EXPECT_DOUBLE_EQ(r.Rate, static_cast<double>(c.frameBytes) * 8 / 1001000.0);
    EXPECT_DOUBLE_EQ(r.Loss, c.loss);
    const TRxInterval whole = run.Report.Report();
    EXPECT_EQ(whole.Malformed, c.malformed);
  }
}

// A stray old number as a sender's last datagram is held back to see whether a restart
// follows; the run's end counts it in the last interval, even one that has just begun.
TEST(RxLoopTest, TheSummaryIsTheSumOfItsIntervalsWithAStrayOldNumberLast) {
  // At 1001 Finish comes in the very millisecond in which the first interval ended, at 1500 with
  // 499 ms of the second gone. Number 50 is 250 behind 300, and once it is settled it is a
  // duplicate, because 50 has come before.
  for (const std::uint32_t finishAt : {1001u, 1500u}) {
    SCOPED_TRACE(finishAt);
    TRxRun run;
    run.Clock.Set(run.Start + 10);
    for (std::uint32_t n = 1; n <= 300; ++n)
      run.Sockets.QueueDatagram(MakeDatagram(n, 64), test::From("10.0.0.1", 40000));
    run.Sockets.QueueDatagram(MakeDatagram(50, 64), test::From("10.0.0.1", 40000));
    run.TakeWaiting();
    run.PassAt(1001);
    TStreamCounts sum;
    // Report holds only the latest interval, so the first one's count is taken before Finish
    // replaces it. The sum then shows whether the stray was counted in one interval, in both or in
    // neither.
    sum.Duplicates = run.Report.Report().Senders.at(0).Counts.Duplicates;
    run.Clock.Set(run.Start + finishAt);
    run.Loop.Finish();
    for (const TSenderFigures& s : run.Report.Report().Senders)
      sum.Duplicates += s.Counts.Duplicates;
    const TRxSummary summary = run.Report.Summary();
    ASSERT_EQ(summary.Senders.size(), 1u);
    EXPECT_EQ(summary.Senders[0].Counts.Duplicates, 1u);
    EXPECT_EQ(sum.Duplicates, summary.Senders[0].Counts.Duplicates);
  }
}

TEST(RxLoopTest, IntervalEndsOnlyWhenMoreThanTheRefreshTimeHasPassed) {
  TRxRun run;
  run.PassAt(1000);
  EXPECT_EQ(run.Figures.Report().Interval, 0u);
  // This pass's reading says 1001 ms; the next interval starts at a fresh one, 1010.
  run.Clock.QueueReadings({run.Start + 1001, run.Start + 1010});
  run.Loop.Pass();
  EXPECT_EQ(run.Figures.Report().Interval, 1u);
  EXPECT_EQ(run.Figures.Report().Ms, 1001u);
  run.PassAt(2010);
  EXPECT_EQ(run.Figures.Report().Interval, 1u);
  run.PassAt(2011);
  EXPECT_EQ(run.Figures.Report().Interval, 2u);
  EXPECT_EQ(run.Figures.Report().Ms, 1001u);
}

TEST(RxLoopTest, AnIntervalAcrossTheClockWrapIsMeasured) {
  // The run begins 500 ms before the clock wraps, so start + 1000 reads 500. Unsigned subtraction
  // still gives 500 - start = 1000 modulo 2^32, so elapsed time has to be a difference of
  // readings; comparing the readings themselves would fail here.
  TRxRun run({1000, ""}, Wrap32 - 499);
  run.Sockets.QueueDatagram(MakeDatagram(1, 1472));
  run.PassAt(1000);
  EXPECT_EQ(run.Clock.Now(), 500u);
  EXPECT_EQ(run.Figures.Report().Interval, 0u);
  run.PassAt(1001);
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{1u, 1001u, 1u}));
}

// A leading zero must not make a part of the address octal: 010 would become 8, and 08 would not
// be a number at all. An empty address binds to all interfaces.
TEST(RxLoopTest, BindsTestPortOnTheDecimalAddress) {
  const struct {
    const char* local;
    const char* bound;
  } cases[] = {
      {"", "0.0.0.0:1500"},
      {"127.0.0.1", "127.0.0.1:1500"},
      {"010.0.0.1", "10.0.0.1:1500"},
      {"08.1.2.3", "8.1.2.3:1500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    TRxRun run({1000, c.local});
    ASSERT_EQ(run.Sockets.Bound().size(), 1u);
    EXPECT_EQ(AddressAndPort(run.Sockets.Bound()[0]), c.bound);
  }
}

TEST(RxLoopTest, DestroyingTheLoopClosesItsSocketOnce) {
  TFakeClock clock;
  TFakeSockets sockets;
  TPublishedFigures figures{100.0};
  TPublishedRxFigures report;
  {
    // The inner scope destroys the loop while the fakes are still alive, so its last calls can be
    // read afterwards. On a real host a second close could hit a descriptor that has since been
    // given to something else.
    TRxLoop loop({1000, ""}, sockets, clock, figures, report);
    ASSERT_TRUE(loop.SetUp());
    loop.Pass();
  }
  const auto calls = sockets.CallNames();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "Close");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Close"), 1);
}

// The loop falls back to IPv4 only where nothing asks for IPv6. If the family or an address such
// as ::1 does, the socket stays IPv6, even on a host that has it switched off.
TEST(RxLoopTest, AReceiverOfEitherFamilyTakesAnIPv4SocketWhereIPv6IsOff) {
  const struct {
    TFamily family;
    const char* local;
    bool ipv6Off;
    int socket;
  } cases[] = {
      {TFamily::Either, "", false, AF_INET6},  // both families on one socket
      {TFamily::Either, "", true, AF_INET},    // only IPv4 can come
      {TFamily::Inet6, "", true, AF_INET6},    // asked for: refused by the host if so
      {TFamily::Either, "::1", true, AF_INET6}, {TFamily::Inet4, "", false, AF_INET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.local << " off " << c.ipv6Off);
    TRxConfig config{1000, c.local};
    config.Path.Family = c.family;
    TFakeClock clock(1000);
    TFakeSockets sockets;
    // This has to be in place before SetUp, which chooses the socket's family.
    sockets.SetIPv6Off(c.ipv6Off);
    TPublishedFigures figures{100.0};
    TPublishedRxFigures report;
    TRxLoop loop(config, sockets, clock, figures, report);
    ASSERT_TRUE(loop.SetUp());
    // The whole list is compared, so a second socket opened along the way would fail the case too.
    EXPECT_EQ(sockets.Families(), std::vector<int>{c.socket});
  }
}

}  // namespace
}  // namespace quillmere
