// SPDX-License-Identifier: MIT
// The receive loop's figures beyond rate and loss: per sender, per layer, queue drops, jitter,
// the faster receive paths and the last interval of a run.
#include "rx/RxLoop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "RxRun.h"
#include "SockError.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

using test::From;
using test::MakeDatagram;
using test::TRxRun;

// The 16 bytes leave eight after the number and the length field, room for the stamp. No wall
// marker is written, so the loop takes the stamp as one of a monotonic clock: good for jitter, but
// not for a one-way delay.
std::vector<std::uint8_t> Stamped(std::uint32_t sequence, std::uint64_t sentNs) {
  auto bytes = MakeDatagram(sequence, 16);
  StoreLE64(bytes.data() + StampOffset, sentNs);
  return bytes;
}

// A payload of 1472 bytes makes a frame of 1518 (46 more) and takes 1538 on the wire (66 more).
// Bits divided by microseconds are Mbit/s, so the 1001 ms of the interval appear as 1001000.0.
TEST(RxLoopFiguresTest, RatesPerLayerLinkShareAndQueueDrops) {
  TRxRun run;
  run.Sockets.SetLinkSpeed(3, 1000.0);
  TReceived facts = From("10.0.0.1", 40000);
  facts.Interface = 3;
  for (std::uint32_t n = 1; n <= 10; ++n) run.Sockets.QueueDatagram(MakeDatagram(n, 1472), facts);
  run.TakeWaiting();
  // Once the interface is known, the receives ask for no facts until the next interval.
  std::vector<bool> asked(10, false);
  asked[0] = true;
  EXPECT_EQ(run.Sockets.FactsAsked(), asked);
  // The drop count is a running total, not a count per interval, so the loop has to remember its
  // last reading and subtract it.
  run.Sockets.SetQueueDrops(5);
  // An interval ends only once more than its 1000 ms have passed, so 1001 is the earliest pass
  // that publishes one.
  run.PassAt(1001);
  TRxInterval r = run.Report.Report();
  EXPECT_EQ(r.Interval, 1u);
  EXPECT_EQ(r.Datagrams, 10u);
  EXPECT_DOUBLE_EQ(r.FrameMbps(), 10 * 1518 * 8 / 1001000.0);
  EXPECT_DOUBLE_EQ(r.PayloadMbps(), 10 * 1472 * 8 / 1001000.0);
  EXPECT_DOUBLE_EQ(r.WireMbps(), 10 * 1538 * 8 / 1001000.0);
  ASSERT_TRUE(r.LinkPct);
  // The share is taken of the wire rate, not the frame rate, since the link is also busy for the
  // 20 bytes around a frame.
  EXPECT_DOUBLE_EQ(*r.LinkPct, r.WireMbps() / 1000.0 * 100.0);
  EXPECT_EQ(r.QueueDrops, 5u);
  ASSERT_EQ(r.Senders.size(), 1u);
  EXPECT_EQ(r.Senders[0].From, "10.0.0.1:40000");
  EXPECT_EQ(r.Senders[0].Counts.Received, 10u);
  // These datagrams carry no send stamp, so the jitter stays empty rather than 0.
  EXPECT_FALSE(r.Senders[0].JitterMs);
  // The next interval counts only the drops since: 7 - 5.
  run.Sockets.SetQueueDrops(7);
  // Number 13 follows 10, so 11 and 12 are lost: three expected, one received, 66.7% loss. The
  // highest number carries over from the interval before; started afresh, 13 alone would show no
  // loss.
  run.Sockets.QueueDatagram(MakeDatagram(13, 1472), facts);
  run.TakeWaiting();
  EXPECT_TRUE(run.Sockets.FactsAsked().back());
  run.PassAt(2003);
  r = run.Report.Report();
  EXPECT_EQ(r.QueueDrops, 2u);
  EXPECT_EQ(r.Senders[0].Counts.Lost, 2u);
  EXPECT_DOUBLE_EQ(r.Loss, 2.0 / 3.0 * 100.0);
  // No interface known, or one without a speed: no share.
  TRxRun loopback;
  loopback.Sockets.QueueDatagram(MakeDatagram(1, 1472));
  loopback.TakeWaiting();
  loopback.PassAt(1001);
  EXPECT_FALSE(loopback.Report.Report().LinkPct);
}

// Both senders use the same numbers at the same time. Under one shared numbering b's would come
// out as duplicates of a's, which the last check rules out. The interval's loss pools the senders,
// 100 + 99 expected and 9 lost (b's 10, 20 .. 90), about 4.5%; it is not the mean of their two
// percentages.
TEST(RxLoopFiguresTest, TwoSendersInterleavedAreCountedApart) {
  TRxRun run;
  const TReceived a = From("10.0.0.1", 40000);
  const TReceived b = From("10.0.0.2", 40001);
  for (std::uint32_t n = 1; n <= 100; ++n) {
    run.Sockets.QueueDatagram(MakeDatagram(n, 8), a);
    if (n % 10 != 0) run.Sockets.QueueDatagram(MakeDatagram(n, 8), b);  // b loses 10..100
  }
  run.TakeWaiting();
  run.PassAt(1001);
  const TRxInterval r = run.Report.Report();
  EXPECT_EQ(r.Datagrams, 190u);
  // b's 100 was never sent as far as the receiver knows: b expects 1..99.
  EXPECT_DOUBLE_EQ(r.Loss, 9.0 / 199.0 * 100.0);
  ASSERT_EQ(r.Senders.size(), 2u);
  EXPECT_EQ(r.Senders[0].Counts.Received, 100u);
  EXPECT_EQ(r.Senders[1].Counts.Received, 90u);
  EXPECT_EQ(r.Senders[1].LostTotal, 9u);
  EXPECT_EQ(r.Senders[0].Counts.Duplicates + r.Senders[1].Counts.Duplicates, 0u);
}

// Jitter is a running mean that moves a sixteenth of the way towards each new transit change.
// Fifty datagrams give 49 changes of 2 ms; starting from 0 the mean reaches 2 * (1 - (15/16)^49),
// about 1.915 ms, still short of 2.
TEST(RxLoopFiguresTest, JitterFromTheSendStamps) {
  TRxRun run;
  // Sent every ms; arrivals alternately 0 and 2 ms late: every transit change is 2 ms.
  for (std::uint32_t n = 1; n <= 50; ++n) {
    TReceived facts = From("10.0.0.1", 40000);
    const std::uint64_t sent = 1000000000ull + n * 1000000ull;
    // The constant 0.3 ms is in each transit and cancels in the differences: odd numbers take 2.3
    // ms, even ones 0.3 ms.
    facts.ArrivalNs = sent + 300000 + (n % 2) * 2000000;
    run.Sockets.QueueDatagram(Stamped(n, sent), facts);
  }
  run.TakeWaiting();
  run.PassAt(1001);
  const TRxInterval r = run.Report.Report();
  ASSERT_EQ(r.Senders.size(), 1u);
  ASSERT_TRUE(r.Senders[0].JitterMs);
  EXPECT_NEAR(*r.Senders[0].JitterMs, 2.0 * (1.0 - std::pow(15.0 / 16.0, 49)), 1e-9);
  // Arrival times are asked for once, when the first stamped datagram came.
  const auto options = run.Sockets.ReceiveOptions();
  // Fifty stamped datagrams must not mean fifty socket calls: the option stays on once it is set.
  EXPECT_EQ(std::count(options.begin(), options.end(), TReceiveOption::ArrivalTimes), 1);
}

// A wall-clock stamp: its scale's marker ('R' UTC, 'T' TAI) and the sending host's tag after it.
std::vector<std::uint8_t> WallStamped(std::uint32_t sequence, std::uint64_t sentNs, bool tai,
                                      std::uint32_t hostTag) {
  auto bytes = MakeDatagram(sequence, MinWallStampedPayload);
  StoreLE64(bytes.data() + StampOffset, sentNs);
  WriteWallMarker(bytes.data(), tai, hostTag);
  return bytes;
}

// A delay is arrival minus stamp, so it needs clocks that agree: the stamp's tag is this host's,
// or the clocks are declared synced. A TAI stamp also needs this host's TAI offset to bring it to
// UTC. Where one of these is missing, DelayBlock gives the reason and there is no delay.
TEST(RxLoopFiguresTest, OneWayDelayWhereTheStampsAndThisHostsClockCompare) {
  constexpr std::uint32_t Here = 0x51515151u;
  // The same 37 s that the cases give as taiOffset, here in nanoseconds. Left in the stamp, it
  // would turn a delay of 0.1 ms into nearly -37 s.
  constexpr std::uint64_t Tai = 37000000000ull;
  const struct {
    const char* name;
    bool wall, tai;
    std::uint32_t tag;
    bool synced;
    std::int32_t taiOffset;
    TDelayBlock block;  // None: a delay
  } cases[] = {
      {"this host, UTC", true, false, Here, false, 0, TDelayBlock::None},
      {"this host, TAI", true, true, Here, false, 37, TDelayBlock::None},
      {"another host", true, false, 0x1234u, false, 37, TDelayBlock::OtherHost},
      {"another host, clocks synced", true, false, 0x1234u, true, 0, TDelayBlock::None},
      {"another host's TAI, synced", true, true, 0x1234u, true, 37, TDelayBlock::None},
      {"another host's TAI, no offset here", true, true, 0x1234u, true, 0, TDelayBlock::NoTai},
      {"monotonic", false, false, 0, true, 37, TDelayBlock::Monotonic},
      {"host unknown here", true, false, 0, false, 0, TDelayBlock::OtherHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRxConfig config{1000, ""};
    config.ClocksSynced = c.synced;
    // A tag of 0 means that the host is unknown. The last case has 0 both in the stamp and here,
    // and two unknowns must not pass for the same host.
    config.HostTag = c.tag == 0 ? 0 : Here;
    config.TaiOffset = c.taiOffset;
    TRxRun run(config);
    // Delays 100, 110, .. 1090 us in a shuffled order; the arrival is of CLOCK_REALTIME.
    for (std::uint32_t n = 1; n <= 100; ++n) {
      TReceived facts = From("10.0.0.1", 40000);
      // 37 shares no factor with 100, so n * 37 % 100 takes each of 0..99 exactly once: n = 1
      // gives 470 us, n = 2 gives 840 us and n = 100 gives 100 us.
      const std::uint64_t delay = 100000 + (n * 37 % 100) * 10000;
      facts.ArrivalNs = 1798848000000000000ull + n * 1000000ull;
      const std::uint64_t sent = facts.ArrivalNs - delay + (c.tai ? Tai : 0);
      run.Sockets.QueueDatagram(c.wall ? WallStamped(n, sent, c.tai, c.tag) : Stamped(n, sent),
                                facts);
    }
    run.TakeWaiting();
    run.PassAt(1001);
    const TRxInterval r = run.Report.Report();
    ASSERT_EQ(r.Senders.size(), 1u);
    const TSenderFigures& s = r.Senders[0];
    // Jitter is there even where the delay is blocked, because a fixed offset between two clocks
    // drops out of the transit differences.
    EXPECT_TRUE(s.JitterMs);
    EXPECT_EQ(s.DelayBlock, c.block);
    ASSERT_EQ(s.Delay.has_value(), c.block == TDelayBlock::None);
    // Only wall-clock cases get past this line, which is why the second batch can call WallStamped
    // without looking at c.wall.
    if (!s.Delay) continue;
    EXPECT_EQ(s.Delay->Count, 100u);
    EXPECT_DOUBLE_EQ(s.Delay->MinMs, 0.1);
    EXPECT_DOUBLE_EQ(s.Delay->MaxMs, 1.09);
    // The 50th of the 100 sorted delays is 100 + 49 * 10 = 590 us and the 99th is 1080 us. Minimum
    // and maximum are checked as exact values, the percentiles only to within 0.6 us.
    EXPECT_NEAR(s.Delay->MedianMs, 0.59, 0.0006);
    EXPECT_NEAR(s.Delay->P99Ms, 1.08, 0.0006);
    // The run's summary holds every interval's delays.
    for (std::uint32_t n = 101; n <= 110; ++n) {
      TReceived facts = From("10.0.0.1", 40000);
      facts.ArrivalNs = 1798848000000000000ull + n * 1000000ull;
      const std::uint64_t sent = facts.ArrivalNs - 5000000 + (c.tai ? Tai : 0);
      run.Sockets.QueueDatagram(WallStamped(n, sent, c.tai, c.tag), facts);
    }
    run.TakeWaiting();
    // Finish closes the second interval before its time is up, so its ten delays of 5 ms still
    // reach the summary: 100 + 10 = 110 delays and a new maximum.
    run.Loop.Finish();
    const TRxSummary summary = run.Report.Summary();
    ASSERT_EQ(summary.Senders.size(), 1u);
    ASSERT_TRUE(summary.Senders[0].Delay);
    EXPECT_EQ(summary.Senders[0].Delay->Count, 110u);
    EXPECT_DOUBLE_EQ(summary.Senders[0].Delay->MaxMs, 5.0);
  }
}

// The receive settings change how many calls fetch the datagrams, but a datagram must count the
// same whether it came alone, in a batch or inside a coalesced buffer.
TEST(RxLoopFiguresTest, BatchesAndCoalescedBuffersCountAsSingleDatagrams) {
  // A coalesced buffer of three datagrams of 100 bytes and a shorter last one.
  std::vector<std::uint8_t> coalesced;
  for (std::uint32_t n = 1; n <= 4; ++n) {
    const auto one = MakeDatagram(n, n == 4 ? 60 : 100);
    coalesced.insert(coalesced.end(), one.begin(), one.end());
  }
  TReceived gro = From("10.0.0.1", 40000);
  // The borders inside the buffer follow from this size: 360 bytes are cut at 100, 200 and 300,
  // which leaves 60 for the last datagram.
  gro.SegmentSize = 100;
  // Three arrivals cost three calls singly and one call in a batch of 4. A coalesced buffer is a
  // single arrival to the socket, so it costs no more calls than a plain datagram. With Gro on, a
  // configured batch of 1024 is cut down to MaxGroBatch.
  const struct {
    const char* what;
    TRxConfig config;
    std::vector<int> calls;  // datagrams asked for by each receive call
  } cases[] = {
      {"one at a time", {1000, "", 1, false, TIdle::Spin}, {1, 1, 1}},
      {"batch of 4", {1000, "", 4, false, TIdle::Spin}, {4}},
      {"coalesced", {1000, "", 1, true, TIdle::Spin}, {1, 1, 1}},
      {"coalesced, batches capped", {1000, "", 1024, true, TIdle::Spin}, {MaxGroBatch}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRxRun run(c.config);
    const TReceived plain = From("10.0.0.1", 40000);
    run.Sockets.QueueDatagram(MakeDatagram(5, 100), plain);
    run.Sockets.QueueDatagram(c.config.Gro ? coalesced : MakeDatagram(6, 100),
                              c.config.Gro ? gro : plain);
    // A coalesced run receives 5, then 1..4, then 9: six distinct numbers in 100 + 360 + 100 = 560
    // payload bytes. The other runs receive 5, 6 and 7 in 300 bytes.
    run.Sockets.QueueDatagram(MakeDatagram(c.config.Gro ? 9 : 7, 100), plain);
    run.TakeWaiting();
    EXPECT_EQ(run.Sockets.ReceiveCounts(), c.calls);
    run.PassAt(1001);
    const TRxInterval r = run.Report.Report();
    ASSERT_EQ(r.Senders.size(), 1u);
    EXPECT_EQ(r.Datagrams, c.config.Gro ? 6u : 3u);
    // With the coalesced buffer, 1..4 come after 5: late ones, as each is within 100 of it.
    EXPECT_EQ(r.Senders[0].Counts.Received, r.Datagrams);
    EXPECT_EQ(r.PayloadMbps(), (c.config.Gro ? 560.0 : 300.0) * 8 / 1001000.0);
  }
  // A kernel without the option: the reason, and nothing bound.
  test::TFakeSockets sockets;
  sockets.FailReceiveOption(TReceiveOption::Gro, ENOPROTOOPT);
  TPublishedFigures figures{100.0};
  TPublishedRxFigures report;
  test::TFakeClock clock;
  // The loop is built by hand because its SetUp is expected to fail. The option is tried before
  // the bind, so a refusal leaves no port taken, and the socket is closed again before SetUp
  // returns.
  TRxLoop loop({1000, "", 1, true, TIdle::Spin}, sockets, clock, figures, report);
  EXPECT_FALSE(loop.SetUp());
  EXPECT_EQ(GetSockError(), "UDP_GRO Error: Protocol not available");
  EXPECT_TRUE(sockets.Bound().empty());
  EXPECT_EQ(sockets.CallNames().back(), "Close");
}

// The wait aims at 1001, the first millisecond that ends a 1000 ms interval: 11 ms from 990 and 1
// ms from 1000. At 0 it is capped at MaxIdleWaitMs. A longer wait would publish the interval late.
TEST(RxLoopFiguresTest, ASleepingReceiverWaitsUntilTheIntervalEnds) {
  TRxRun run({1000, "", 1, false, TIdle::Sleep});
  run.PassAt(0);
  run.PassAt(990);
  run.PassAt(1000);
  run.Sockets.QueueDatagram(MakeDatagram(1, 8));
  run.PassAt(1000);  // took one: no wait
  run.PassAt(1001);  // the interval ends: no wait
  EXPECT_EQ(run.Sockets.Waits(), (std::vector<int>{MaxIdleWaitMs, 11, 1}));
  EXPECT_EQ(run.Report.Report().Interval, 1u);
  TRxRun spinning;
  spinning.PassAt(0);
  EXPECT_TRUE(spinning.Sockets.Waits().empty());
}

TEST(RxLoopFiguresTest, FinishPublishesTheShortLastIntervalAndTheSummary) {
  TRxRun run;
  const TReceived a = From("10.0.0.1", 40000);
  for (std::uint32_t n = 1; n <= 3; ++n) run.Sockets.QueueDatagram(MakeDatagram(n, 8), a);
  run.TakeWaiting();
  run.PassAt(1001);
  // Number 5 after 3 leaves 4 lost, and the second 5 is a duplicate, which counts as a datagram
  // but not as received. Over the run that makes 5 datagrams, 4 received, 1 duplicate and 1 lost.
  run.Sockets.QueueDatagram(MakeDatagram(5, 8), a);
  run.Sockets.QueueDatagram(MakeDatagram(5, 8), a);
  run.TakeWaiting();
  EXPECT_FALSE(run.Report.Summary().Final);
  // The interval before ended at 1001, so Finish publishes the 250 ms that really passed, not the
  // configured 1000, and the summary spans 1001 + 250 = 1251 ms.
  run.Clock.Set(run.Clock.Now() + 250);
  run.Loop.Finish();
  const TRxInterval last = run.Report.Report();
  EXPECT_EQ(last.Interval, 2u);
  EXPECT_EQ(last.Ms, 250u);
  EXPECT_EQ(last.Datagrams, 2u);
  const TRxSummary s = run.Report.Summary();
  EXPECT_TRUE(s.Final);
  EXPECT_EQ(s.Ms, 1251u);
  EXPECT_EQ(s.Datagrams, 5u);
  ASSERT_EQ(s.Senders.size(), 1u);
  EXPECT_EQ(s.Senders[0].Counts.Datagrams, 5u);
  EXPECT_EQ(s.Senders[0].Counts.Received, 4u);
  EXPECT_EQ(s.Senders[0].Counts.Duplicates, 1u);
  EXPECT_EQ(s.Senders[0].LostTotal, 1u);
  // Stopped right after an interval ended, with nothing in it: no empty last interval.
  TRxRun idle;
  idle.PassAt(1001);
  idle.Loop.Finish();
  EXPECT_EQ(idle.Report.Report().Interval, 1u);
  EXPECT_TRUE(idle.Report.Summary().Final);
}

// Three senders, as a mixed run and a hostile sender give them: 1518- and 512-byte frames, and
// 8-byte datagrams whose length field says 2147483647. Each counts at its own length; the
// liar's datagrams are malformed, in its own counts and the interval's.
TEST(RxLoopFiguresTest, EachDatagramCountsAtItsOwnLengthAndLiarsAreMalformed) {
  TRxRun run;
  const TReceived big = From("10.0.0.1", 40000), small = From("10.0.0.2", 40000),
                  liar = From("10.0.0.3", 40000);
  for (std::uint32_t n = 1; n <= 20; ++n) {
    if (n <= 10) run.Sockets.QueueDatagram(MakeDatagram(n, 1472), big);
    run.Sockets.QueueDatagram(MakeDatagram(n, 466), small);
    auto lying = MakeDatagram(n, 8);
    // The length field is the four little-endian bytes after the number. Only the field changes;
    // the datagram stays 8 bytes long and its frame 54. Counting by the field would add about 2 GB
    // for each one.
    StoreLE32(lying.data() + 4, 0x7FFFFFFF);
    if (n <= 15) run.Sockets.QueueDatagram(lying, liar);
  }
  run.TakeWaiting();
  run.PassAt(1001);
  const TRxInterval r = run.Report.Report();
  EXPECT_EQ(r.Datagrams, 45u);
  EXPECT_EQ(r.FrameBytes, 10u * 1518 + 20 * 512 + 15 * 54);
  EXPECT_EQ(r.PayloadBytes, 10u * 1472 + 20 * 466 + 15 * 8);
  EXPECT_EQ(r.Malformed, 15u);
  // The frame bytes are 15180 + 10240 + 810 = 26230. The two published sets of figures must give
  // the same rate, which the next line compares exactly, without a tolerance.
  EXPECT_DOUBLE_EQ(run.Figures.Rate(), (10 * 1518 + 20 * 512 + 15 * 54) * 8 / 1001000.0);
  EXPECT_EQ(run.Figures.Rate(), r.FrameMbps());
  // A malformed datagram still counts as received under its number, so the liar's 1..15 leave no
  // gap.
  EXPECT_EQ(r.Loss, 0.0);
  ASSERT_EQ(r.Senders.size(), 3u);
  EXPECT_EQ(r.Senders[0].Counts.Malformed, 0u);
  EXPECT_EQ(r.Senders[1].Counts.Malformed, 0u);
  EXPECT_EQ(r.Senders[2].Counts.Malformed, 15u);
  EXPECT_EQ(r.Senders[2].Counts.Received, 15u);
  run.Loop.Finish();
  const TRxSummary s = run.Report.Summary();
  EXPECT_EQ(s.Malformed, 15u);
  ASSERT_EQ(s.Senders.size(), 3u);
  EXPECT_EQ(s.Senders[2].Counts.Malformed, 15u);
}

TEST(RxLoopFiguresTest, HostileDatagramsLeaveEveryFigureFiniteAndInRange) {
  // The seed is fixed so that a failure can be repeated.
  std::mt19937 random(13);
  for (const bool gro : {false, true}) {
    SCOPED_TRACE(gro ? "coalesced" : "single");
    TRxRun run({1000, "", 8, gro, TIdle::Spin});
    for (int i = 0; i < 3000; ++i) {
      // Up to the largest UDP payload, random bytes, numbers at the edges, many source ports.
      std::vector<std::uint8_t> bytes(random() % 4 == 0 ? random() % 65508 : random() % 40);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      // A third of the datagrams, if long enough to hold a number, get 0xFFFFFFFF and 0 by turns,
      // so the numbering keeps jumping across its wrap.
      if (bytes.size() >= 4 && i % 3 == 0) StoreLE32(bytes.data(), i % 2 ? 0 : 0xFFFFFFFFu);
      TReceived facts = From("10.0.0.1", static_cast<std::uint16_t>(random() % 3000));
      // A segment size of 1 cuts a buffer into one-byte pieces, too short for a number; the other
      // draws can be larger than the buffer.
      facts.SegmentSize = gro ? static_cast<std::uint16_t>(random() % 3 == 0 ? 1 : random()) : 0;
      facts.ArrivalNs = (static_cast<std::uint64_t>(random()) << 32) | random();
      if (i % 7 == 0) run.Sockets.SetQueueDrops(static_cast<std::uint32_t>(i * 977));
      run.Sockets.QueueDatagram(std::move(bytes), facts);
      if (i % 1000 == 999) {
        run.TakeWaiting();
        // The passes come at 1001, 2003 and 3005, each more than 1000 ms after the one before, so
        // each thousand datagrams ends an interval of its own.
        run.PassAt(static_cast<std::uint32_t>(1001 * (i / 1000 + 1)) + i / 1000);
      }
    }
    run.Loop.Finish();
    const TRxInterval r = run.Report.Report();
    for (const double figure : {r.FrameMbps(), r.Loss, r.PayloadMbps(), r.WireMbps()}) {
      EXPECT_TRUE(std::isfinite(figure));
      EXPECT_GE(figure, 0.0);
    }
    EXPECT_LE(r.Loss, 100.0);
    // Source ports are drawn from 3000 values and a new port means a new sender, so the sender
    // table has to keep to its limit.
    EXPECT_LE(r.Senders.size(), MaxSenders);
    for (const auto& s : run.Report.Summary().Senders) {
      // A sender's datagram is either the first with its number or a repeat, whatever its bytes.
      // The sum would expose one that was counted twice or left out.
      EXPECT_EQ(s.Counts.Received + s.Counts.Duplicates, s.Counts.Datagrams);
      EXPECT_LE(s.LostTotal, s.Counts.Lost);
      if (s.JitterMs) {
        EXPECT_TRUE(std::isfinite(*s.JitterMs));
      }
    }
  }
}

}  // namespace
}  // namespace quillmere
