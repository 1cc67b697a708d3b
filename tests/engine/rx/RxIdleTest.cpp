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

TEST(RxIdleTest, TheHybridSleepsOnlyAfterAQuietSpell) {
  TRxRun run(Idling(TIdle::Hybrid));
  // Nothing has come: straight into poll, with no spell first.
  SetNs(run, 100000);
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.Waits().size(), 1u);
  // A datagram in a later millisecond: the calls after it spin through the spell.
  SetNs(run, 2000000);
  run.Sockets.QueueDatagram(MakeDatagram(1, 8));
  run.Loop.Pass();
  for (const std::uint64_t ns : {2000000u, 2010000u, 2049999u}) {
    SetNs(run, ns);
    run.Loop.Pass();
  }
  EXPECT_EQ(WakeUps(run), 1u);
  // A datagram within the spell: the spell begins again at the first call after it.
  run.Sockets.QueueDatagram(MakeDatagram(2, 8));
  run.Loop.Pass();
  SetNs(run, 2090000);
  run.Loop.Pass();
  SetNs(run, 2139999);
  run.Loop.Pass();
  EXPECT_EQ(WakeUps(run), 1u);
  // Spell over, the last wake-up in another millisecond: poll.
  SetNs(run, 2140000);
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.Waits().size(), 2u);
  EXPECT_TRUE(run.Clock.Sleeps().empty());
  // Woken in this millisecond and a datagram came since: on the clock to the next one, after
  // a spell of half the length, since the last one found nothing.
  run.Sockets.QueueDatagram(MakeDatagram(3, 8));
  run.Loop.Pass();
  run.Loop.Pass();
  SetNs(run, 2164999);
  run.Loop.Pass();
  EXPECT_TRUE(run.Clock.Sleeps().empty());
  SetNs(run, 2165000);
  run.Loop.Pass();
  EXPECT_EQ(run.Clock.Sleeps(), (std::deque<std::uint32_t>{run.Start + 3}));
  // Nothing came since that wake-up: poll again, with no spell.
  run.Loop.Pass();
  EXPECT_EQ(run.Sockets.Waits().size(), 3u);
  EXPECT_EQ(run.Sockets.Waits().back(), MaxIdleWaitMs);
  // Spells shrink to an eighth; a datagram within one gives the next its whole length.
  std::uint64_t at = 4000000;
  for (const std::uint64_t spell : {12500u, 6250u, 6250u}) {
    run.Sockets.QueueDatagram(MakeDatagram(4, 8));
    SetNs(run, at);
    run.Loop.Pass();
    run.Loop.Pass();
    SetNs(run, at + spell - 1);
    run.Loop.Pass();
    const std::size_t before = WakeUps(run);
    SetNs(run, at + spell);
    run.Loop.Pass();
    EXPECT_EQ(WakeUps(run), before + 1) << spell;
    at += 1000000;
  }
  SetNs(run, 8000000);
  run.Sockets.QueueDatagram(MakeDatagram(5, 8));
  run.Loop.Pass();
  run.Loop.Pass();  // the spell of 6.25 us begins
  run.Sockets.QueueDatagram(MakeDatagram(6, 8));
  run.Loop.Pass();
  run.Loop.Pass();
  const std::size_t before = WakeUps(run);
  SetNs(run, 8049999);
  run.Loop.Pass();
  EXPECT_EQ(WakeUps(run), before);
  run.PassAt(1001);
  EXPECT_EQ(run.Report.Report().Datagrams, 8u);
}

// Datagrams at `rate` a second for 200 ms of simulated time, each receive call taking 1 us.
struct TSimulated {
  std::uint64_t Datagrams = 0;  // counted by the receiver
  std::uint64_t Sent = 0;
  std::size_t WakeUps = 0;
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
  return {run.Report.Summary().Datagrams, sent, WakeUps(run)};
}

TEST(RxIdleTest, TheHybridWakesAtMostTwiceAMillisecondAtAnyRate) {
  for (const std::uint64_t rate : {0u, 100u, 1000u, 3000u, 10000u, 50000u, 300000u, 1000000u}) {
    SCOPED_TRACE(rate);
    const TSimulated hybrid = Simulate(TIdle::Hybrid, rate);
    EXPECT_EQ(hybrid.Datagrams, hybrid.Sent);
    // 202 simulated milliseconds; idle, only the poll's time-outs.
    EXPECT_LE(hybrid.WakeUps, rate == 0 ? 11u : 404u);
  }
  // A receiver that sleeps whenever nothing waits wakes for every datagram.
  const TSimulated sleeping = Simulate(TIdle::Sleep, 10000);
  EXPECT_EQ(sleeping.Datagrams, 2000u);
  EXPECT_GE(sleeping.WakeUps, 2000u);
}

}  // namespace
}  // namespace quillmere
