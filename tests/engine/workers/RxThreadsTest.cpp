// SPDX-License-Identifier: MIT
#include "workers/RxThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "FakeEnv.h"
#include "SockError.h"
#include "WaitUntil.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

TSenderFigures Sender(const char* from, std::uint64_t received, std::uint64_t expected) {
  TSenderFigures s;
  s.From = from;
  s.Counts.Datagrams = s.Counts.Received = received;
  s.Counts.Expected = expected;
  return s;
}

// One thread's fourth interval of 62-byte frames.
TRxInterval Part(std::uint32_t ms, std::uint64_t datagrams, std::uint64_t drops,
                 std::vector<TSenderFigures> senders) {
  TRxInterval r;
  r.Interval = 4;
  r.Ms = ms;
  r.Datagrams = datagrams;
  r.FrameBytes = datagrams * 62;
  r.QueueDrops = drops;
  r.Senders = std::move(senders);
  r.Heard = true;
  return r;
}

TEST(RxThreadsTest, IntervalsAddUpAndTheLossIsOverEverySender) {
  const TRxInterval a = Part(1001, 90, 2, {Sender("10.0.0.2:5", 90, 100)});
  TRxInterval b =
      Part(1003, 300, 3, {Sender("10.0.0.1:7", 200, 200), Sender("10.0.0.3:9", 100, 110)});
  b.LinkPct = 0.25;
  TRxInterval c = a;
  c.Forgotten = {1, 5};
  b.Forgotten = {2, 7};
  const TRxInterval sum = SumOfIntervals({c, b});
  EXPECT_EQ(sum.Interval, 4u);
  EXPECT_EQ(sum.Ms, 1003u);
  EXPECT_EQ(sum.Datagrams, 390u);
  // Rates follow from the counts over the longer interval.
  EXPECT_EQ(sum.FrameBytes, 390u * 62);
  EXPECT_DOUBLE_EQ(sum.FrameMbps(), 390.0 * 62 * 8 / 1003000.0);
  EXPECT_EQ(sum.QueueDrops, 5u);
  EXPECT_EQ(sum.Forgotten.Senders, 3u);
  EXPECT_EQ(sum.Forgotten.Datagrams, 12u);
  EXPECT_EQ(sum.LinkPct, 0.25);
  // One thread that heard a sender is enough: the run is not waiting for its first datagram.
  TRxInterval quiet = Part(1002, 0, 0, {});
  quiet.Heard = false;
  EXPECT_TRUE(sum.Heard);
  EXPECT_TRUE(SumOfIntervals({quiet, a}).Heard);
  EXPECT_FALSE(SumOfIntervals({quiet, quiet}).Heard);
  // 20 of the 410 expected numbers missing, as one thread with all three senders says.
  EXPECT_DOUBLE_EQ(sum.Loss, 20.0 / 410.0 * 100.0);
  std::vector<std::string> from;
  for (const auto& s : sum.Senders) from.push_back(s.From);
  EXPECT_EQ(from, (std::vector<std::string>{"10.0.0.1:7", "10.0.0.2:5", "10.0.0.3:9"}));
  // Nothing arrived anywhere: the window's 100 %.
  TRxInterval none;
  none.Loss = 0.0;
  EXPECT_EQ(SumOfIntervals({none, none}).Loss, 100.0);
  // The command line's loss adds up too: one thread's ended sender and another's silent one
  // are an outage; two ended ones, no sender active.
  TRxInterval ended;
  TRxInterval cut;
  cut.Streams.Active = 1;
  EXPECT_EQ(SumOfIntervals({ended, cut}).Streams.Percent(), 100.0);
  EXPECT_EQ(SumOfIntervals({ended, ended}).Streams.Percent(), std::nullopt);
  c.Streams = {{100, 10}, 90, 1};
  b.Streams = {{400, 10}, 300, 2};
  EXPECT_EQ(SumOfIntervals({c, b}).Streams.Percent(), 20.0 / 500.0 * 100.0);

  TRxSummary x{.Final = true,
               .Ms = 5000,
               .Datagrams = 7,
               .QueueDrops = 1,
               .Malformed = 0,
               .Senders = {},
               .Forgotten = {}};
  TRxSummary y{.Final = true,
               .Ms = 5002,
               .Datagrams = 8,
               .QueueDrops = 0,
               .Malformed = 0,
               .Senders = {},
               .Forgotten = {}};
  const TRxSummary total = SumOfSummaries({x, y});
  EXPECT_TRUE(total.Final);
  EXPECT_EQ(total.Ms, 5002u);
  EXPECT_EQ(total.Datagrams, 15u);
  EXPECT_EQ(total.QueueDrops, 1u);
  y.Final = false;
  EXPECT_FALSE(SumOfSummaries({x, y}).Final);
}

TEST(RxThreadsTest, SeveralThreadsClaimThePortAndShareItOneAlone) {
  using std::chrono::milliseconds;
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    test::TFakeWorkerEnv fake;
    {
      TRxThreads run({.Transmit = false}, threads, {}, fake.Env);
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            const auto calls = fake.Sockets->CallNames();
            return std::count(calls.begin(), calls.end(), "Bind") == threads;
          },
          milliseconds(2000)));
      run.RequestStopWithLastInterval();
      ASSERT_TRUE(test::WaitUntil([&] { return run.Finished(); }, milliseconds(2000)));
      EXPECT_TRUE(run.Summary().Final);
    }
    const auto calls = fake.Sockets->CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ClaimPort"), threads > 1 ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetReusePort"), threads > 1 ? threads : 0);
    // Each socket asks to share the port before it binds, and to spread the senders by source
    // port over all the threads after (the workers' calls interleave).
    std::vector<int> sharing, bound;
    for (const auto& call : fake.Sockets->Calls()) {
      if (call.Name == "SetReusePort") sharing.push_back(call.Fd);
      if (call.Name == "Bind") {
        EXPECT_EQ(std::count(sharing.begin(), sharing.end(), call.Fd), threads > 1 ? 1 : 0);
        bound.push_back(call.Fd);
      }
      if (call.Name == "SpreadBySourcePort") {
        EXPECT_EQ(std::count(bound.begin(), bound.end(), call.Fd), 1);
      }
    }
    EXPECT_EQ(fake.Sockets->ReuseGroups(), std::vector<int>(threads > 1 ? threads : 0, threads));
  }
  // A claim held elsewhere for the run's own port: refused as a port in use, nothing started.
  // One held for another port is no one's business of ours.
  for (const int port : {TestPort, 15001}) {
    SCOPED_TRACE(port);
    test::TFakeWorkerEnv fake;
    ASSERT_GE(fake.Sockets->ClaimPort(static_cast<std::uint16_t>(port)), 0);
    TTestSettings settings{.Transmit = false};
    settings.Path.Port = 15002;
    TRxThreads other(settings, 2, {}, fake.Env);
    EXPECT_FALSE(other.AnyFinished());
    other.RequestStopWithLastInterval();
    settings.Path.Port = port;
    TRxThreads refused(settings, 2, {}, fake.Env);
    EXPECT_TRUE(refused.AnyFinished());
    EXPECT_EQ(GetSockError(), "Bind Socket Error");
  }
}

}  // namespace
}  // namespace quillmere
