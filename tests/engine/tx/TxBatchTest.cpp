// SPDX-License-Identifier: MIT
// The transmit loop's batched, segmented, stamped and sleeping modes on the fakes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SockError.h"
#include "TxRun.h"
#include "tx/TxLoop.h"

namespace quillmere {
namespace {

using test::Range;
using test::TTxMode;
using test::TTxRun;

const TTxMode Batch32{32};
const TTxMode Gso{1024, true};

// Datagrams handed over in each send call, in order.
std::vector<std::size_t> CallSizes(const TTxRun& run) {
  std::map<std::uint64_t, std::size_t> sizes;
  for (const auto& send : run.Sockets.Sends()) ++sizes[send.Call];
  std::vector<std::size_t> out;
  for (const auto& [call, size] : sizes) out.push_back(size);
  return out;
}

TEST(TxBatchTest, EveryModeKeepsTheExactPaceAndHandsOverWhatIsDueAtOnce) {
  // Datagrams sent and send calls made once the clock has stepped one ms at a time to `at`.
  const struct {
    TTxMode mode;
    std::int32_t rate;
    std::uint32_t at;
    std::uint64_t sent;
    std::uint64_t calls;
  } cases[] = {
      {{}, 500, 5, 2, 2},           {Batch32, 500, 5, 2, 2},     {Gso, 500, 5, 2, 2},
      {{}, 1500, 3, 4, 4},          {Batch32, 1500, 3, 4, 3},    {Gso, 1500, 3, 4, 3},
      {{}, 10000, 7, 70, 70},       {Batch32, 10000, 7, 70, 7},  {Gso, 10000, 7, 70, 7},
      {Batch32, 100000, 2, 200, 8}, {Gso, 1000000, 1, 1000, 16}, {{1024}, 100000000, 1, 100000, 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "batch " << c.mode.Batch << (c.mode.Gso ? " gso" : "")
                                      << ", rate " << c.rate << " at " << c.at << " ms");
    TTxRun run(62, c.rate, c.mode);
    run.Sockets.RecordSends(c.sent <= 1000);
    run.SendDue();
    for (std::uint32_t ms = 1; ms <= c.at; ++ms) {
      run.Clock.Advance(1);
      run.SendDue();
    }
    EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), c.sent);
    EXPECT_EQ(run.Sockets.SendCalls(), c.calls);
    if (c.sent <= 1000) {
      EXPECT_EQ(run.SentSequences(), Range(1, static_cast<std::uint32_t>(c.sent)));
    }
    EXPECT_EQ(run.Sockets.LastSend()->Sequence(), c.sent);
  }
}

TEST(TxBatchTest, ABurstAfterAClockJumpGoesOutInFullCalls) {
  const struct {
    TTxMode mode;
    std::vector<std::size_t> calls;
  } cases[] = {
      {Batch32, {32, 32, 32, 32, 32}},
      {{5}, std::vector<std::size_t>(32, 5)},
      {Gso, {64, 64, 32}},
      {{1024, true, std::nullopt, 128}, {128, 32}},
      {{20, true}, {20, 20, 20, 20, 20, 20, 20, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "batch " << c.mode.Batch << ", limit " << c.mode.SegmentLimit);
    TTxRun run(62, 10000, c.mode);
    run.Clock.Advance(16);
    run.SendDue();
    EXPECT_EQ(CallSizes(run), c.calls);
    EXPECT_EQ(run.SentSequences(), Range(1, 160));
  }
}

TEST(TxBatchTest, SegmentedBuffersStayWithinOneIpDatagram) {
  // 65507 bytes of payload at most: 44 datagrams of 1472 bytes, 68 of 954.
  const struct {
    std::int32_t frameSize;
    std::size_t perCall;
  } cases[] = {{1518, 44}, {100, 128}, {1000, 68}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frameSize);
    TTxRun run(c.frameSize, 0, TTxMode{1024, true, std::nullopt, 128});
    run.Loop.Pass();
    EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), c.perCall);
  }
}

TEST(TxBatchTest, PartialBatchesCountWhatWasTakenAndNeverSkipOrRepeatANumber) {
  for (const TTxMode& mode : {Batch32, TTxMode{8}}) {
    SCOPED_TRACE(mode.Batch);
    TTxRun run(62, 10000, mode);
    // 3 taken, then the queue is full for a call, then 4 taken, then a refusal mid-batch.
    run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::Sent, TSendResult::Sent,
                             TSendResult::NotReady, TSendResult::Sent, TSendResult::Sent,
                             TSendResult::Sent, TSendResult::Sent, TSendResult::Refused});
    run.Clock.Advance(1);
    for (int pass = 0; pass < 6; ++pass) run.Loop.Pass();
    std::vector<std::uint32_t> handedOver;
    for (const auto& send : run.Sockets.Sends()) handedOver.push_back(send.Sequence());
    // The datagram refused takes number 8 with it; every other number goes out once.
    std::vector<std::uint32_t> sent = Range(1, 7);
    for (std::uint32_t n = 9; n <= 10; ++n) sent.push_back(n);
    EXPECT_EQ(run.SentSequences(), sent);
    EXPECT_EQ(run.Sockets.SendCount(TSendResult::Refused), 1u);
    EXPECT_EQ(run.Sockets.LastSend()->Sequence(), 10u);
    run.Clock.Advance(1000);
    run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
    run.Loop.Pass();
    const TIntervalReport r = run.Figures.Report();
    EXPECT_EQ(r.Datagrams, 9u);
    EXPECT_EQ(r.Refused, 1u);
    EXPECT_EQ(run.Figures.RefusalError(), EPERM);
  }
}

TEST(TxBatchTest, ARefusedBufferUsesAllItsNumbersAndCountsThemRefused) {
  TTxRun run(62, 10000, Gso);
  run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::Refused, TSendResult::NotReady});
  for (int ms = 0; ms < 3; ++ms) {
    run.Clock.Advance(ms == 0 ? 3 : 1);
    run.SendDue();
  }
  run.SendDue();
  EXPECT_EQ(CallSizes(run), (std::vector<std::size_t>{30, 10, 10, 10}));
  std::vector<std::uint32_t> sent = Range(1, 30);
  for (std::uint32_t n = 41; n <= 50; ++n) sent.push_back(n);
  EXPECT_EQ(run.SentSequences(), sent);
  EXPECT_EQ(run.Sockets.SendCount(TSendResult::Refused), 10u);
  run.Clock.Advance(996);
  run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
  run.Loop.Pass();
  EXPECT_EQ(run.Figures.Report().Datagrams, 40u);
  EXPECT_EQ(run.Figures.Report().Refused, 10u);
}

TEST(TxBatchTest, APathChosenForItsCostFallsBackToABatchAndKeepsEveryDatagram) {
  TTxMode cheap{1024, false};
  cheap.GsoWhereTaken = true;
  // A kernel without UDP_SEGMENT, or a device that would carry the buffer uncut (so that the
  // link would see one frame): batches from the start.
  TTxMode old = cheap, passing = cheap;
  old.SegmentSizeError = ENOPROTOOPT;
  passing.SegmentsPassTheDevice = true;
  for (const TTxMode& mode : {old, passing}) {
    TTxRun run(62, 10000, mode);
    EXPECT_TRUE(run.SetUp);
    EXPECT_EQ(run.Figures.Report().Path, TSendPath::Batch);
    run.Clock.Advance(2);
    run.SendDue();
    EXPECT_EQ(CallSizes(run), (std::vector<std::size_t>{20}));
    EXPECT_EQ(run.Sockets.Sends().front().Kind, "SendMany");
  }
  // --gso itself keeps to segmented buffers wherever the kernel takes them.
  TTxMode asked = passing;
  asked.Gso = true;
  EXPECT_EQ(TTxRun(62, 10000, asked).Figures.Report().Path, TSendPath::Gso);
  // A device that refuses the buffer: the same datagrams go again as a batch, nothing is
  // counted refused, and the run goes on in batches.
  TTxRun run(62, 10000, cheap);
  EXPECT_EQ(run.Figures.Report().Path, TSendPath::Gso);
  run.Sockets.SetRefusalError(EIO);
  run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::Refused});
  for (int ms = 0; ms < 3; ++ms) {
    run.Clock.Advance(1);
    run.SendDue();
  }
  std::vector<std::string> kinds;
  for (const auto& send : run.Sockets.Sends()) {
    if (kinds.empty() || kinds.back() != send.Kind) kinds.push_back(send.Kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"SendSegments", "SendMany"}));
  EXPECT_EQ(run.SentSequences(), Range(1, 30));
  EXPECT_EQ(run.Figures.Report().Path, TSendPath::Batch);
  run.Clock.Advance(998);
  run.Loop.Pass();
  EXPECT_EQ(run.Figures.Report().Datagrams, run.Sockets.SendCount(TSendResult::Sent));
  EXPECT_EQ(run.Figures.Report().Refused, 0u);
  EXPECT_EQ(run.Figures.RefusalError(), 0);
}

TEST(TxBatchTest, SegmentedDatagramsAreTheDefaultPathsBytes) {
  for (const std::int32_t frameSize : {54, 62, 1518}) {
    SCOPED_TRACE(frameSize);
    TTxRun plain(frameSize, 0);
    TTxRun gso(frameSize, 0, Gso);
    for (int pass = 0; pass < 200; ++pass) plain.Loop.Pass();
    while (gso.Sockets.SendCount() < 200) gso.Loop.Pass();
    const auto a = plain.Sockets.Sends();
    const auto b = gso.Sockets.Sends();
    ASSERT_GE(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].Bytes, b[i].Bytes) << i;
    EXPECT_EQ(b.front().Kind, "SendSegments");
  }
}

TEST(TxBatchTest, SegmentationRefusedEndsTheRunWithTheReason) {
  {
    TTxRun run(1518, 0, TTxMode{1024, true, std::nullopt, 64, ENOPROTOOPT});
    EXPECT_FALSE(run.SetUp);
    EXPECT_EQ(GetSockError(), "UDP segmentation offload refused: Protocol not available");
    EXPECT_EQ(run.Sockets.CallNames(), (std::vector<std::string>{"Socket", "SetBroadcast", "Bind",
                                                                 "SetSegmentSize", "Close"}));
  }
  ClearSockError();
  // A device that cannot cut the buffer: no quiet fallback to single datagrams.
  TTxRun run(1518, 0, Gso);
  run.Sockets.SetRefusalError(EIO);
  run.Sockets.SetDefaultSendResult(TSendResult::Refused);
  run.Loop.Pass();
  EXPECT_TRUE(run.Loop.Failed());
  EXPECT_EQ(GetSockError(), "UDP segmentation offload refused: Input/output error");
  ClearSockError();
  // An unreachable network refuses each datagram: counted, and the run goes on.
  TTxRun unreachable(1518, 0, Gso);
  unreachable.Sockets.SetDefaultSendResult(TSendResult::Refused);
  unreachable.Loop.Pass();
  EXPECT_FALSE(unreachable.Loop.Failed());
  EXPECT_EQ(GetSockError(), "");
}

TEST(TxBatchTest, StampsCarryTheSendTimeWhereThePayloadHasRoom) {
  constexpr auto Mono = TStampScale::Monotonic;
  constexpr auto Utc = TStampScale::Utc;
  constexpr auto Tai = TStampScale::Tai;
  constexpr std::uint64_t Wall = 1798848000ull * 1000000000u;  // UTC - monotonic of the fake
  constexpr std::uint64_t Mono1 = 100001ull * 1000000u + 123456u;
  const struct {
    std::int32_t frameSize;
    TTxMode mode;
    std::uint64_t stamp;  // 0: none
    const char* marker;   // after the stamp, with the host tag; null: zeros
  } cases[] = {
      {54, {1, false, Mono}, 0, nullptr},
      {61, {1, false, Mono}, 0, nullptr},
      {62, {1, false, Mono}, Mono1, nullptr},
      {1518, {1, false, Mono}, Mono1, nullptr},
      {62, {32, false, Mono}, Mono1, nullptr},
      {200, {1024, true, Mono}, Mono1, nullptr},
      {1518, {}, 0, nullptr},
      // A wall clock needs room for its marker and the host's tag too.
      {67, {1, false, Utc}, 0, nullptr},
      {68, {1, false, Utc}, Mono1 + Wall, "QR"},
      {1518, {32, false, Utc}, Mono1 + Wall, "QR"},
      {200, {1024, true, Tai}, Mono1 + Wall + 37000000000ull, "QT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frameSize << " batch " << c.mode.Batch);
    TTxRun run(c.frameSize, 10000, c.mode, "", "127.0.0.1", 100000, 0xA1B2C3D4u);
    run.Clock.SetWall(Wall, 37);
    run.Clock.Advance(1);
    run.Clock.SetSubMillisecond(123456);
    run.SendDue();
    const auto sends = run.Sockets.Sends();
    ASSERT_EQ(sends.size(), 10u);
    for (const auto& send : sends) {
      ASSERT_EQ(send.Bytes.size(), static_cast<std::size_t>(c.frameSize - FrameOverhead));
      if (send.Bytes.size() >= 16) {
        EXPECT_EQ(LoadLE64(send.Bytes.data() + 8), c.stamp);
      }
      std::size_t zerosFrom = c.stamp != 0 ? 16 : 8;
      if (c.marker != nullptr) {
        EXPECT_EQ(send.Bytes[16], c.marker[0]);
        EXPECT_EQ(send.Bytes[17], c.marker[1]);
        EXPECT_EQ(LoadLE32(send.Bytes.data() + 18), 0xA1B2C3D4u);
        zerosFrom = 22;
      }
      for (std::size_t at = zerosFrom; at < send.Bytes.size(); ++at)
        ASSERT_EQ(send.Bytes[at], 0) << at;
    }
  }
}

TEST(TxBatchTest, IdleSleepsToTheNextDueMillisecondOrTheIntervalsEnd) {
  const struct {
    std::int32_t rate;
    std::uint32_t sentAt;  // ms into the run at which the datagrams due are sent
    std::uint32_t wakeAt;  // ms into the run of the deadline
  } cases[] = {
      {1000, 0, 1}, {500, 0, 2},  {500, 2, 3},    {1500, 1, 2},  {100, 0, 5},
      {10, 0, 20},  {10, 45, 50}, {1, 990, 1001}, {10000, 3, 4}, {3, 167, 187},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " at " << c.sentAt);
    TTxRun run(62, c.rate);
    run.Clock.Advance(c.sentAt);
    run.SendDue();
    run.Loop.Idle();
    ASSERT_EQ(run.Clock.Sleeps().size(), 1u);
    EXPECT_EQ(run.Clock.Sleeps().back(), 100000 + c.wakeAt);
  }
}

TEST(TxBatchTest, ASleepingRunSendsTheExactCountAndEndsItsIntervalsOnTime) {
  // 10 s at 1000/s and 10000/s, every wait a sleep: the counts of the spinning loop.
  for (const std::int32_t rate : {1000, 10000}) {
    SCOPED_TRACE(rate);
    TTxRun run(62, rate);
    run.Sockets.RecordSends(false);
    std::uint64_t passes = 0;
    while (run.Clock.Now() <= 110000 && passes < 1000000) {
      ++passes;
      if (!run.Loop.Pass()) run.Loop.Idle();
    }
    EXPECT_EQ(run.Sockets.SendCount(TSendResult::Sent), static_cast<std::uint64_t>(rate) * 10);
    EXPECT_EQ(run.Figures.Report().Interval, 9u);
    EXPECT_EQ(run.Figures.Report().Ms, 1001u);
    // One pass for each millisecond that finds nothing due, no spinning.
    EXPECT_LE(passes, static_cast<std::uint64_t>(rate) * 10 + 10002);
  }
}

TEST(TxBatchTest, BurstsLeaveEveryBurstMsWithAllThatFellDueSince) {
  TTxMode bursts{1024};
  bursts.BurstMs = 5;
  TTxRun run(62, 10000, bursts);
  std::vector<std::uint32_t> sentAt;
  for (std::uint32_t ms = 0; ms <= 20; ++ms) {
    if (run.SendDue() > 0) sentAt.push_back(ms);
    if (ms == 6) {
      // Asleep until the next burst is due.
      run.Loop.Idle();
      EXPECT_EQ(run.Clock.Sleeps().back(), 100010u);
    }
    run.Clock.Set(100000 + ms + 1);
  }
  EXPECT_EQ(sentAt, (std::vector<std::uint32_t>{5, 10, 15, 20}));
  EXPECT_EQ(CallSizes(run), (std::vector<std::size_t>{50, 50, 50, 50}));
  EXPECT_EQ(run.SentSequences(), Range(1, 200));
  // The pace holds: 10 s of sleeping between bursts send exactly the rate's count, with
  // intervals that end on time and count no burst as behind.
  for (const std::int32_t burst : {2, 10}) {
    SCOPED_TRACE(burst);
    TTxMode sleeping{1024};
    sleeping.Sleeps = true;
    sleeping.BurstMs = burst;
    TTxRun paced(62, 1000, sleeping);
    paced.Sockets.RecordSends(false);
    for (int passes = 0; paced.Clock.Now() <= 110000 && passes < 100000; ++passes) {
      if (!paced.Loop.Pass()) paced.Loop.Idle();
    }
    EXPECT_EQ(paced.Sockets.SendCount(TSendResult::Sent), 10000u);
    EXPECT_EQ(paced.Sockets.SendCalls(), 10000u / static_cast<std::uint64_t>(burst));
    EXPECT_EQ(paced.Figures.Report().Ms, 1001u);
    EXPECT_EQ(paced.Figures.Report().Behind, 0u);
  }
}

TEST(TxBatchTest, FinishPublishesTheIntervalUnderWay) {
  TTxRun run(1518, 1000);
  run.Loop.Finish();
  EXPECT_EQ(run.Figures.Report().Interval, 0u);
  for (int ms = 1; ms <= 1500; ++ms) {
    run.Clock.Advance(1);
    run.SendDue();
  }
  run.Loop.Finish();
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(r.Interval, 2u);
  EXPECT_EQ(r.Ms, 499u);
  EXPECT_EQ(r.Datagrams, 499u);
  EXPECT_DOUBLE_EQ(r.Rate, 499.0 * 1518 * 8 / 499000.0);
}

}  // namespace
}  // namespace quillmere
