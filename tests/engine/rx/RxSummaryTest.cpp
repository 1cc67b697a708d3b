// SPDX-License-Identifier: MIT
// The run's summary on the fakes: when each sender was heard and what it carried.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "FakeSockets.h"
#include "RxRun.h"
#include "rx/RxLoop.h"

namespace quillmere {
namespace {

using test::From;
using test::MakeDatagram;
using test::TRxRun;

TEST(RxSummaryTest, EachSendersSpanRunsFromItsFirstArrivalToItsLast) {
  TRxRun run;
  const TReceived a = From("10.0.0.1", 40000);
  const TReceived b = From("10.0.0.2", 40001);
  // a: 100 bytes at 100 ms, then 1472 at 200, 300 (twice in one call), 2500 ms; b once.
  const struct {
    std::uint32_t ms;
    std::vector<std::pair<std::uint32_t, std::int32_t>> a;  // numbers and payloads
    bool b;
  } passes[] = {
      {100, {{1, 100}}, false}, {200, {{2, 1472}}, false},  {300, {{3, 1472}, {4, 1472}}, true},
      {1500, {}, false},        {2500, {{6, 1472}}, false},
  };
  for (const auto& p : passes) {
    for (const auto& [n, payload] : p.a) run.Sockets.QueueDatagram(MakeDatagram(n, payload), a);
    if (p.b) run.Sockets.QueueDatagram(MakeDatagram(1, 8), b);
    run.Clock.Set(run.Start + p.ms);
    run.Loop.Pass();
    run.TakeWaiting();
  }
  run.Clock.Set(run.Start + 3000);
  run.Loop.Finish();
  const TRxSummary s = run.Report.Summary();
  ASSERT_EQ(s.Senders.size(), 2u);
  ASSERT_TRUE(s.Senders[0].Span);
  const TSenderSpan& sa = *s.Senders[0].Span;
  EXPECT_EQ(sa.FirstNs, 100'000'000u);
  EXPECT_EQ(sa.LastNs, 2'500'000'000u);
  EXPECT_EQ(sa.Datagrams, 5u);
  EXPECT_EQ(sa.PayloadBytes, 100u + 4 * 1472);
  EXPECT_EQ(sa.FirstPayloadBytes, 100u);
  EXPECT_EQ(s.Senders[0].Counts.Expected, 6u);
  EXPECT_EQ(s.Senders[0].LostTotal, 1u);
  ASSERT_TRUE(s.Senders[1].Span);
  EXPECT_EQ(s.Senders[1].Span->FirstNs, 300'000'000u);
  EXPECT_EQ(s.Senders[1].Span->LastNs, 300'000'000u);
  EXPECT_EQ(s.Senders[1].Span->Datagrams, 1u);
}

}  // namespace
}  // namespace quillmere
