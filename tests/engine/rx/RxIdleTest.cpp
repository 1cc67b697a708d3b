// SPDX-License-Identifier: MIT
#include "rx/RxIdle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "RxRun.h"

namespace quillmere {
namespace {

using test::MakeDatagram;
using test::TRxRun;

TRxConfig Idling(TIdle idle) { return {1000, "", 1, false, idle}; }

// The run's clock at `ns` nanoseconds after the interval began.
void SetNs(TRxRun& run, std::uint64_t ns) {
  run.Clock.Set(run.Start + static_cast<std::uint32_t>(ns / 1000000u));
  run.Clock.SetSubMillisecond(static_cast<std::uint32_t>(ns % 1000000u));
}

std::size_t WakeUps(const TRxRun& run) {
  return run.Sockets.Waits().size() + run.Clock.Sleeps().size();
}

enum class TRest { Spin, Clock, Poll };

// What the empty call `quietNs` after a datagram does that came `gapNs` after the queue was
// last found empty.
TRest RestAfter(std::uint64_t gapNs, std::uint64_t quietNs) {
  TRxRun run(Idling(TIdle::Hybrid));
  const std::uint64_t first = 2000000;
  SetNs(run, first);
  run.Sockets.QueueDatagram(MakeDatagram(1, 8));
  run.Loop.Pass();
  run.Loop.Pass();  // empty: the first gap starts here
  SetNs(run, first + gapNs);
  run.Sockets.QueueDatagram(MakeDatagram(2, 8));
  run.Loop.Pass();
  const std::size_t polls = run.Sockets.Waits().size(), sleeps = run.Clock.Sleeps().size();
  SetNs(run, first + gapNs + quietNs);
  run.Loop.Pass();
  if (run.Sockets.Waits().size() > polls) return TRest::Poll;
  if (run.Clock.Sleeps().size() > sleeps) {
    // To the next millisecond, when what came meanwhile is taken in one call.
    EXPECT_EQ(run.Clock.Sleeps().back(),
              run.Start + static_cast<std::uint32_t>((first + gapNs + quietNs) / 1000000) + 1);
    return TRest::Clock;
  }
  return TRest::Spin;
}

TEST(RxIdleTest, TheHybridRestsAsTheGapBetweenArrivalsMakesCheapest) {
  struct TCase {
    std::uint64_t GapNs, QuietNs;
    TRest Rest;
  };
  for (const TCase& c : std::vector<TCase>{
           {1000, 0, TRest::Spin},  // faster than a wake-up costs
           {19999, 0, TRest::Spin},
           {20000, 0, TRest::Clock},  // several a millisecond
           {100000, 0, TRest::Clock},
           {499999, 0, TRest::Clock},
           {500000, 0, TRest::Poll},  // each worth a wake-up
           {5000000, 0, TRest::Poll},
           {1000, 18999, TRest::Spin},  // the quiet since counts in the gap
           {1000, 19000, TRest::Clock},
           {1000, 499000, TRest::Poll},
       }) {
    SCOPED_TRACE(testing::Message() << c.GapNs << " ns apart, " << c.QuietNs << " ns quiet");
    EXPECT_EQ(RestAfter(c.GapNs, c.QuietNs), c.Rest);
  }
}

TEST(RxIdleTest, TheHybridPollsWhileNoGapIsKnown) {
  TRxRun run(Idling(TIdle::Hybrid));
  SetNs(run, 100000);
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.Waits(), (std::vector<int>{MaxIdleWaitMs}));
  // One datagram tells no gap: the next empty call polls too.
  run.Sockets.QueueDatagram(MakeDatagram(1, 8));
  run.Loop.Pass();
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.Waits().size(), 2u);
  EXPECT_TRUE(run.Clock.Sleeps().empty());
}

TEST(RxIdleTest, ACallThatGetsLessThanItAskedForRestsWithoutAnotherCall) {
  TRxConfig config = Idling(TIdle::Sleep);
  config.Batch = 32;
  TRxRun run(config);
  for (std::uint32_t n = 1; n <= 3; ++n) run.Sockets.QueueDatagram(MakeDatagram(n, 8));
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.ReceiveCounts(), (std::vector<int>{32}));
  EXPECT_EQ(run.Sockets.Waits().size(), 1u);
}

// Datagrams at `rate` a second for 200 ms of simulated time, each receive call taking 1 us.
struct TSimulated {
  std::uint64_t Datagrams = 0;  // counted by the receiver
  std::uint64_t Sent = 0;
  std::size_t WakeUps = 0;
  std::size_t Calls = 0;  // receive calls: a spinning receiver's cost
};

TSimulated Simulate(TIdle idle, std::uint64_t rate) {
  constexpr std::uint64_t RunNs = 200000000, PassNs = 1000;
  TRxRun run(Idling(idle));
  std::uint64_t now = 0, sent = 0;
  const auto arrive = [&] {
    for (; rate != 0 && sent * 1000000000u / rate <= now && sent * 1000000000u / rate < RunNs;
         ++sent)
      run.Sockets.QueueDatagram(MakeDatagram(static_cast<std::uint32_t>(sent + 1), 8));
  };
  run.Sockets.SetOnWait([&](int timeoutMs) {
    // Asleep until the next datagram or the time-out.
    const std::uint64_t wake = now + static_cast<std::uint64_t>(timeoutMs) * 1000000u;
    std::uint64_t next = rate == 0 ? wake : sent * 1000000000u / rate;
    if (next >= RunNs) next = wake;  // the last has come
    now = std::max(now, std::min(wake, next));
    SetNs(run, now);
    arrive();
  });
  while (now < RunNs + 2000000) {
    now += PassNs;
    arrive();
    SetNs(run, now);
    run.Loop.Pass();
    // A sleep on the clock moved it.
    now = std::max(now, run.Clock.GetNanoseconds() - std::uint64_t{run.Start} * 1000000u);
  }
  run.Loop.Finish();
  return {run.Report.Summary().Datagrams, sent, WakeUps(run), run.Sockets.ReceiveCounts().size()};
}

TEST(RxIdleTest, TheHybridWakesAtMostTwiceAMillisecondAtAnyRate) {
  for (const std::uint64_t rate : {0u, 100u, 1000u, 3000u, 10000u, 50000u, 300000u, 1000000u}) {
    SCOPED_TRACE(rate);
    const TSimulated hybrid = Simulate(TIdle::Hybrid, rate);
    EXPECT_EQ(hybrid.Datagrams, hybrid.Sent);
    // 202 simulated milliseconds; idle, only the poll's time-outs.
    EXPECT_LE(hybrid.WakeUps, rate == 0 ? 11u : 404u);
    // Slower than a datagram every 20 us, it spins for none: a call for each datagram (one a
    // call) and one that finds the queue empty for each wake-up.
    if (rate <= 10000) {
      EXPECT_LE(hybrid.Calls, hybrid.Sent + hybrid.WakeUps + 2) << hybrid.WakeUps;
    }
  }
  // A receiver that sleeps whenever nothing waits wakes for every datagram.
  const TSimulated sleeping = Simulate(TIdle::Sleep, 10000);
  EXPECT_EQ(sleeping.Datagrams, 2000u);
  EXPECT_GE(sleeping.WakeUps, 2000u);
}

}  // namespace
}  // namespace quillmere
