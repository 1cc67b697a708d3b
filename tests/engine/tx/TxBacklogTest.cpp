// SPDX-License-Identifier: MIT
// A pace beyond what the host can send: intervals still end on time and say how far behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TxRun.h"
#include "tx/TxLoop.h"

namespace quillmere {
namespace {

using test::TTxMode;
using test::TTxRun;

// A host that sends `perMs` datagrams a millisecond, asked for `rate` a second.
struct TSlowHost {
  TSlowHost(std::int32_t rate, std::uint32_t perMs, TTxMode mode) : Run(1518, rate, mode) {
    Run.Sockets.SetOnSend([this, perMs] {
      if (++Sent % perMs == 0) Run.Clock.Advance(1);
    });
  }
  TTxRun Run;
  std::uint64_t Sent = 0;
};

TEST(TxBacklogTest, IntervalsEndOnTimeAndCountWhatIsDueAndNotYetSent) {
  // 100,000/s asked of a host that sends 32,000/s: the backlog grows by 68,000 a second.
  const struct {
    const char* name;
    TTxMode mode;
  } cases[] = {
      {"one by one, spinning", {}},
      {"one by one, sleeping", {.Sleeps = true}},
      {"batches of 32, sleeping", {.Batch = 32, .Sleeps = true}},
      {"segmented, sleeping", {.Batch = 32, .Gso = true, .Sleeps = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSlowHost host(100000, 32, c.mode);
    TTxRun& run = host.Run;
    std::vector<TIntervalReport> intervals;
    std::uint32_t longestPass = 0;
    for (int pass = 0; pass < 1000000 && intervals.size() < 4; ++pass) {
      const std::uint32_t before = run.Clock.Now();
      if (!run.Loop.Pass()) run.Clock.Advance(1);
      longestPass = std::max(longestPass, run.Clock.Now() - before);
      const TIntervalReport r = run.Figures.Report();
      if (r.Interval > intervals.size()) intervals.push_back(r);
    }
    ASSERT_EQ(intervals.size(), 4u);
    // A pass never holds a stop back for longer than a sleep would.
    EXPECT_LE(longestPass, MaxIdleSleepMs + 1);
    std::uint64_t sent = 0;
    for (const auto& r : intervals) {
      SCOPED_TRACE(::testing::Message() << "interval " << r.Interval);
      EXPECT_GE(r.Ms, 1001u);
      EXPECT_LE(r.Ms, 1001u + MaxIdleSleepMs);
      sent += r.Datagrams;
      EXPECT_NEAR(static_cast<double>(r.Datagrams), 32.0 * r.Ms, 64.0);
    }
    // The last interval's backlog: what the pace asked for by then, less what went out.
    const std::uint64_t behind = intervals.back().Behind;
    const double asked = (sent + behind) / 100.0;  // ms of the pace that it stands for
    EXPECT_NEAR(asked, 4 * 1001.0, 4 * MaxIdleSleepMs);
    EXPECT_GT(behind, 4 * 68000u - 4000);
    EXPECT_EQ(run.Loop.Numbered(), sent);
  }
}

TEST(TxBacklogTest, AMetPaceIsNeverBehind) {
  for (const bool sleeps : {false, true}) {
    SCOPED_TRACE(sleeps ? "sleeping" : "spinning");
    TTxRun run(1518, 10000, TTxMode{.Sleeps = sleeps});
    for (int ms = 1; ms <= 3100; ++ms) {
      run.Clock.Advance(1);
      run.SendDue();
      ASSERT_EQ(run.Figures.Report().Behind, 0u) << ms;
    }
    EXPECT_EQ(run.Figures.Report().Interval, 3u);
  }
}

}  // namespace
}  // namespace quillmere
