// SPDX-License-Identifier: MIT
#include "search/SearchPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePath.h"

namespace quillmere {
namespace {

using test::TFakePath;
using test::TSharedPath;

// What the plan hands its sink, in order.
struct TRecordingSink final : TSearchSink {
  std::vector<std::string> Phases;   // "<size> <phase>" per trial
  std::vector<std::string> Results;  // "<size> throughput|curve|burst"
  std::vector<double> Asked;         // each trial's rate asked

  void Trial(std::int32_t size, const char* phase, const TTrialRecord& t) override {
    Phases.push_back(std::to_string(size) + " " + phase);
    Asked.push_back(t.Ask.RateFps);
  }
  void Throughput(const TSizeResult& r) override { Result(r, "throughput"); }
  void Curve(const TSizeResult& r) override { Result(r, "curve"); }
  void Burst(const TSizeResult& r) override { Result(r, "burst"); }

 private:
  void Result(const TSizeResult& r, const char* what) {
    Results.push_back(std::to_string(r.Size) + " " + what);
  }
};

struct TRun {
  TFakePath Fake;
  std::vector<std::int32_t> Sizes;  // the sizes paths were asked for
  TRecordingSink Sink;
  TPlanResult Result;

  void Go(const TSearchPlan& plan) {
    Result = RunSearchPlan(
        plan,
        [this](std::int32_t size) {
          Sizes.push_back(size);
          return std::make_unique<TSharedPath>(Fake);
        },
        Sink);
  }

  int Runs() const {
    int runs = 0;
    for (const std::string& e : Fake.Events) runs += e.rfind("run", 0) == 0;
    return runs;
  }
};

TSearchPlan Plan() {
  TSearchPlan p;
  p.Sizes = {1518, 64};
  p.TrialSeconds = 1.0;
  p.MinFps = 100;
  p.MaxFps = 100000;
  p.SettleSeconds = 0.25;
  return p;
}

TEST(SearchPlanTest, EverySizeGetsItsSearchesInTurnWithTheTrialsSettledApart) {
  TRun run;
  run.Fake.CarriesFps = 81274;
  TSearchPlan plan = Plan();
  plan.Curve = true;
  plan.Burst = true;
  plan.BurstRepeats = 2;
  plan.BurstMax = 512;
  run.Fake.Buffers = {100};
  run.Go(plan);
  ASSERT_TRUE(run.Result.Error.empty());
  EXPECT_EQ(run.Sizes, plan.Sizes);
  EXPECT_EQ(run.Sink.Phases.size(), static_cast<std::size_t>(run.Runs()));
  EXPECT_EQ(run.Sink.Results,
            (std::vector<std::string>{"1518 throughput", "1518 curve", "1518 burst",
                                      "64 throughput", "64 curve", "64 burst"}));
  ASSERT_EQ(run.Result.Sizes.size(), 2u);
  for (const TSizeResult& r : run.Result.Sizes) {
    EXPECT_TRUE(r.Throughput.Found);
    EXPECT_LE(r.Throughput.ThroughputFps, 81274);
    EXPECT_GE(r.Throughput.ThroughputFps, 81274 * 0.999);
    EXPECT_GT(r.Throughput.Trials, 1);
    ASSERT_TRUE(r.Curve.has_value());
    // The curve at 100, 90 (both losing), 80 and 70 %.
    EXPECT_EQ(r.Curve->Points.size(), 4u);
    ASSERT_TRUE(r.Burst.has_value());
    EXPECT_EQ(r.Burst->Longest, (std::vector<std::uint64_t>{100, 100}));
  }
  // Trials never follow one another without the path settling in between.
  for (std::size_t i = 1; i < run.Fake.Events.size(); ++i) {
    EXPECT_FALSE(run.Fake.Events[i - 1].rfind("run", 0) == 0 &&
                 run.Fake.Events[i].rfind("run", 0) == 0)
        << "event " << i;
  }
  EXPECT_EQ(run.Fake.Events.front().rfind("run", 0), 0u);
}

TEST(SearchPlanTest, WithoutAMaximumTwoTrialsAtFullSpeedSetItTheFasterOfThem) {
  // Two identical runs through one shaper: the sender's side offers 3871, then 4133 a second.
  // Where both lost, the search begins at what they delivered (3000) instead of the maximum.
  const struct {
    std::vector<double> fullSpeed;
    double carries;
    double max;
    double first;  // the search's first trial
  } cases[] = {
      {{3871, 4133}, 3000, 4133, 3000 * 0.995},
      {{4133, 3871}, 3000, 4133, 3000 * 0.995},
      {{50000}, 3000, 50000, 3000 * 0.995},
      {{3871, 4133}, 4000, 4133, 4133},  // the first lost nothing: the maximum may pass
  };
  for (const auto& c : cases) {
    TRun run;
    run.Fake.FullSpeedFps = c.fullSpeed;
    run.Fake.SenderCapFps = 50000;
    run.Fake.CarriesFps = c.carries;
    TSearchPlan plan = Plan();
    plan.Sizes = {1518};
    plan.MaxFps.reset();
    run.Go(plan);
    ASSERT_EQ(run.Result.Sizes.size(), 1u);
    EXPECT_DOUBLE_EQ(run.Result.Sizes[0].MaxFps, c.max);
    ASSERT_GE(run.Fake.Events.size(), 5u);
    EXPECT_EQ(run.Fake.Events[0], "run 0.000000");
    EXPECT_EQ(run.Fake.Events[1], "settle 0.250000");
    EXPECT_EQ(run.Fake.Events[2], "run 0.000000");
    EXPECT_EQ(run.Fake.Events[4], "run " + std::to_string(c.first));
    ASSERT_GE(run.Sink.Phases.size(), 3u);
    EXPECT_EQ(run.Sink.Phases[0], "1518 max");
    EXPECT_EQ(run.Sink.Phases[1], "1518 max");
    EXPECT_EQ(run.Sink.Phases[2], "1518 search");
  }
}

TEST(SearchPlanTest, WhereTheLinkTellsItsSpeedOneFirstTrialAtItsRateNeverBeyond) {
  // A 100 Mb/s link carries 8127 frames of 1518 bytes a second (1538 with the gap): one trial
  // there, and a sender that keeps it offers that; the search begins at what it delivered.
  const struct {
    double senderCap;
    double max;
  } cases[] = {{50000, 1e8 / 8 / 1538}, {5000, 5000}};
  for (const auto& c : cases) {
    TRun run;
    run.Fake.SenderCapFps = c.senderCap;
    run.Fake.CarriesFps = 3000;
    TSearchPlan plan = Plan();
    plan.Sizes = {1518};
    plan.MaxFps.reset();
    plan.LinkMbps = 100;
    run.Go(plan);
    ASSERT_EQ(run.Result.Sizes.size(), 1u);
    EXPECT_NEAR(run.Result.Sizes[0].MaxFps, c.max, 1e-6);
    ASSERT_GE(run.Fake.Events.size(), 3u);
    EXPECT_EQ(run.Fake.Events[0], "run " + std::to_string(1e8 / 8 / 1538));
    // Whole datagrams: what the trial delivered is 3000 a second to within one.
    EXPECT_NEAR(std::stod(run.Fake.Events[2].substr(4)), 3000 * 0.995, 1.0);
    ASSERT_GE(run.Sink.Phases.size(), 2u);
    EXPECT_EQ(run.Sink.Phases[0], "1518 max");
    EXPECT_EQ(run.Sink.Phases[1], "1518 search");
    // The trial's line says the rate it asked.
    EXPECT_DOUBLE_EQ(run.Sink.Asked[0], 1e8 / 8 / 1538);
  }
}

TEST(SearchPlanTest, AFailedTrialStopsTheRunWithTheSizesDoneSoFar) {
  TSearchPlan one = Plan();
  one.Sizes = {1518};
  TRun whole;
  whole.Fake.CarriesFps = 5000;
  whole.Go(one);
  ASSERT_TRUE(whole.Result.Error.empty());

  TRun run;
  run.Fake.CarriesFps = 5000;
  run.Fake.FailAfter = whole.Result.Sizes[0].Throughput.Trials + 1;  // into the second size
  run.Fake.FailText = "no reports from the receiver";
  run.Go(Plan());
  EXPECT_EQ(run.Result.Error, "no reports from the receiver");
  ASSERT_EQ(run.Result.Sizes.size(), 1u);
  EXPECT_EQ(run.Result.Sizes[0].Size, 1518);
  EXPECT_EQ(run.Sizes, (std::vector<std::int32_t>{1518, 64}));
}

}  // namespace
}  // namespace quillmere
