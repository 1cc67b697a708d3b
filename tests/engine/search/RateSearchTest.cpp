// SPDX-License-Identifier: MIT
#include "search/RateSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FakePath.h"

namespace quillmere {
namespace {

using test::TFakePath;

// The trials that a search hands to its sink.
struct TSeen {
  std::vector<TTrialRecord> Trials;
  TTrialSink Sink() {
    return [this](const TTrialRecord& t) { Trials.push_back(t); };
  }
};

TThroughputConfig Throughput(double min, double max, TResolution resolution) {
  TThroughputConfig c;
  c.MinFps = min;
  c.MaxFps = max;
  c.TrialSeconds = 10.0;
  c.Resolution = resolution;
  c.SettleSeconds = 2.0;
  return c;
}

TEST(RateSearchTest, ThroughputLandsWithinTheResolutionInTheExpectedTrials) {
  const struct {
    double Min, Max, Carries;
    TResolution Resolution;
    // The first at Max; after it failed, one just below and one just above the rate it
    // delivered (0.5 % each way); then one per halving until the span fits the resolution.
    int Trials;
  } cases[] = {
      {0, 1024000, 700500, {1000, false}, 1 + 2 + 3},  // 10 halvings without the estimate
      {1000, 9000, 5000, {1, false}, 1 + 2 + 6},       // 13
      {1000, 9000, 1e9, {1, false}, 1},                // the path carries the maximum
      // Only Min passes, tried last; the estimate lies below Min and is not used.
      {100, 1100, 100.5, {0.5, true}, 1 + 10 + 1},
  };
  for (const auto& c : cases) {
    TFakePath path;
    path.CarriesFps = c.Carries;
    TSeen seen;
    const TThroughputResult r =
        SearchThroughput(path, Throughput(c.Min, c.Max, c.Resolution), seen.Sink());
    const double expected = std::min(c.Carries, c.Max);
    SCOPED_TRACE("carries " + std::to_string(c.Carries));
    EXPECT_TRUE(r.Found);
    EXPECT_TRUE(r.Error.empty());
    EXPECT_FALSE(r.SenderLimited);
    EXPECT_LE(r.ThroughputFps, expected);
    EXPECT_GE(r.ThroughputFps, expected - c.Resolution.StepAt(expected));
    EXPECT_EQ(r.Trials, c.Trials);
    ASSERT_EQ(seen.Trials.size(), static_cast<std::size_t>(c.Trials));
    EXPECT_EQ(seen.Trials.front().Ask.RateFps, c.Max);
    for (std::size_t i = 0; i < seen.Trials.size(); ++i) {
      const TTrialRecord& t = seen.Trials[i];
      EXPECT_EQ(t.Number, static_cast<int>(i) + 1);
      EXPECT_EQ(t.Passed, t.Ask.RateFps <= c.Carries) << "trial at " << t.Ask.RateFps;
    }
  }
}

TEST(RateSearchTest, TheResolutionsStepIsNeverFinerThanOne) {
  const struct {
    TResolution Resolution;
    double At;
    double Step;
  } cases[] = {
      {{0.1, true}, 0, 1},      {{0.1, true}, 500, 1},          {{0.1, true}, 1000, 1},
      {{0.1, true}, 1500, 1.5}, {{0.1, true}, 812744, 812.744}, {{50, true}, 1, 1},
      {{50, true}, 3, 1.5},     {{0.5, false}, 100000, 1},      {{1, false}, 0, 1},
      {{250, false}, 10, 250},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.Resolution.StepAt(c.At), c.Step)
        << c.Resolution.Value << (c.Resolution.Percent ? " %" : " fps") << " at " << c.At;
  }
}

TEST(RateSearchTest, ThroughputAtTheDefaultResolutionComesWithinATenthOfAPercent) {
  TFakePath path;
  path.CarriesFps = 812744;
  const TThroughputResult r = SearchThroughput(path, Throughput(1, 1e6, {}), {});
  EXPECT_LE(r.ThroughputFps, 812744);
  EXPECT_GE(r.ThroughputFps, 812744 * 0.999);
  // The first trial delivers 812744/s: the trials just below and above it leave a span of 1 %,
  // which four halvings bring to a tenth of a percent (eleven from 1e6 without the estimate).
  EXPECT_EQ(r.Trials, 1 + 2 + 4);
}

TEST(RateSearchTest, ASenderThatHoldsBackIsReportedAtTheRateItOffered) {
  // A local qdisc lets 4100/s out: a lossless trial at 6000/s is a lossless trial at 4100/s.
  TFakePath path;
  path.SenderCapFps = 4100;
  TSeen seen;
  const TThroughputResult r = SearchThroughput(path, Throughput(100, 6000, {}), seen.Sink());
  EXPECT_TRUE(r.Found);
  EXPECT_TRUE(r.SenderLimited);
  EXPECT_DOUBLE_EQ(r.ThroughputFps, 4100);
  ASSERT_FALSE(seen.Trials.empty());
  EXPECT_TRUE(seen.Trials.front().Limited);
  EXPECT_FALSE(seen.Trials.front().Passed);
  // It carried 4100/s without loss: the next trial halves the span above that, not above Min.
  ASSERT_GE(seen.Trials.size(), 2u);
  EXPECT_DOUBLE_EQ(seen.Trials[1].Ask.RateFps, 4100 + (6000 - 4100) / 2.0);
  for (const TTrialRecord& t : seen.Trials) {
    EXPECT_EQ(t.Limited, t.Ask.RateFps > (4100 + 1 / t.Ask.Seconds) / 0.99)
        << "trial at " << t.Ask.RateFps;
    EXPECT_LE(t.Result.OfferedFps, 4100);
  }
}

TEST(RateSearchTest, TheSendersSideLimitsATrialOnlyByMoreThanRoundingLeaves) {
  const struct {
    double AskFps, Seconds;
    std::uint64_t Sent;
    bool Limited;
  } cases[] = {
      {103.4, 0.5, 51, false},                     // 51.7 due: short by rounding alone
      {103.4, 0.5, 50, true},                      // 1 % and more than one datagram short
      {1000, 10, 9900, false},                     // 1 % short
      {1000, 10, 9898, true},  {0, 10, 1, false},  // full speed is what the sender could
  };
  for (const auto& c : cases) {
    TTrialResult r;
    r.Sent = c.Sent;
    r.OfferedFps = static_cast<double>(c.Sent) / c.Seconds;
    EXPECT_EQ(SenderLimited({c.AskFps, c.Seconds, 0}, r), c.Limited)
        << c.Sent << " sent at " << c.AskFps << "/s for " << c.Seconds << " s";
  }
}

// A trial whose sender stalled, or whose receiver restarted, is neither a pass nor a loss: it is
// run again, twice at most, and the search ends where it would have without them.
TEST(RateSearchTest, ATrialWhoseSenderStalledIsRepeatedNeverJudgedAsLoss) {
  const struct {
    int Stalls;
    int Repeats;  // extra trials
    bool Limited;
  } cases[] = {{1, 1, false}, {2, 2, false}, {3, 2, true}};
  TFakePath clean;
  clean.CarriesFps = 5000;
  const TThroughputResult expected =
      SearchThroughput(clean, Throughput(1000, 9000, {1, false}), {});
  for (const auto& c : cases) {
    for (const bool restarts : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.Stalls << (restarts ? " receiver restarts" : " stalls"));
      TFakePath path;
      path.CarriesFps = 5000;
      path.Stalls = c.Stalls;
      path.Restarts = restarts;
      TSeen seen;
      const TThroughputResult r =
          SearchThroughput(path, Throughput(1000, 9000, {1, false}), seen.Sink());
      // Repeated stalls leave the first trial unjudged, so its delivered rate cannot guide the
      // search: the course then differs from the clean one's, not the answer's resolution.
      if (!c.Limited) {
        EXPECT_EQ(r.Trials, expected.Trials + c.Repeats);
      } else {
        EXPECT_LE(r.ThroughputFps, 5000);
        EXPECT_GE(r.ThroughputFps, 4999);
      }
      ASSERT_GE(seen.Trials.size(), 3u);
      // The first trial, at 9000, loses by itself: a stall does not change that verdict.
      for (int i = 0; i <= c.Repeats; ++i) {
        const TTrialRecord& t = seen.Trials[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.Ask.RateFps, 9000);
        EXPECT_EQ(t.Result.Stalled || t.Result.ReceiverRestarted, i < c.Stalls);
        EXPECT_EQ(t.Limited, i < c.Stalls);
        EXPECT_FALSE(t.Passed);
      }
      if (!c.Limited) {
        EXPECT_EQ(r.ThroughputFps, expected.ThroughputFps);
        EXPECT_EQ(r.SenderLimited, false);
      }
    }
  }
}

TEST(RateSearchTest, ToleranceDecidesWhetherAFewLostDatagramsFailATrial) {
  const struct {
    std::uint64_t Tolerance;
    bool Found;
  } cases[] = {{3, true}, {2, false}};
  for (const auto& c : cases) {
    TFakePath path;
    path.CarriesFps = 50000;
    path.NoiseLost = 3;
    TThroughputConfig config = Throughput(1000, 100000, {});
    config.Tolerance = c.Tolerance;
    TSeen seen;
    const TThroughputResult r = SearchThroughput(path, config, seen.Sink());
    SCOPED_TRACE("tolerance " + std::to_string(c.Tolerance));
    EXPECT_EQ(r.Found, c.Found);
    if (c.Found) {
      EXPECT_LE(r.ThroughputFps, 50000);
      EXPECT_GE(r.ThroughputFps, 50000 * 0.999);
    } else {
      // Nothing faster passed, so the minimum itself was tried last, and failed too.
      EXPECT_EQ(seen.Trials.back().Ask.RateFps, 1000);
      EXPECT_FALSE(seen.Trials.back().Passed);
    }
  }
}

TEST(RateSearchTest, EveryTrialButTheFirstFollowsASettleTime) {
  TFakePath path;
  path.CarriesFps = 600;
  TThroughputConfig config = Throughput(0, 1000, {100, false});
  config.SettleSeconds = 0.5;
  SearchThroughput(path, config, {});
  // 600/s delivered by the first: just below it passes, just above it fails, the span fits.
  const std::vector<std::string> expected = {
      "run 1000.000000", "settle 0.500000", "run 597.000000", "settle 0.500000", "run 603.000000",
  };
  EXPECT_EQ(path.Events, expected);
}

// A path that drops half of every trial above its capacity (an overloaded queue, not a rate
// limit): what the first trial delivered misleads, and the halving still finds the capacity.
class THalvingPath final : public TTrialPath {
 public:
  double CapacityFps = 5000;
  TTrialOutcome Run(const TTrialAsk& ask) override {
    TTrialResult r;
    r.OfferedFps = ask.RateFps;
    r.Sent = static_cast<std::uint64_t>(ask.RateFps * ask.Seconds);
    r.Lost = ask.RateFps > CapacityFps ? r.Sent / 2 : 0;
    return {r, ""};
  }
  void Settle(double) override {}
};

TEST(RateSearchTest, WhereTheDeliveredRateMisleadsTheHalvingStillFindsTheCapacity) {
  const struct {
    double Capacity;
    double Max;
  } cases[] = {
      {5000, 9000},    // delivers 4500: the trials around it pass, the halving goes on above
      {5000, 100000},  // delivers 50000, above the capacity: the trial below it fails
      {5000, 5200},    // delivers 2600
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("max " + std::to_string(c.Max));
    THalvingPath path;
    path.CapacityFps = c.Capacity;
    TSeen seen;
    const TThroughputResult r =
        SearchThroughput(path, Throughput(1000, c.Max, {1, false}), seen.Sink());
    EXPECT_TRUE(r.Found);
    EXPECT_LE(r.ThroughputFps, c.Capacity);
    EXPECT_GE(r.ThroughputFps, c.Capacity - 1);
    for (const TTrialRecord& t : seen.Trials) EXPECT_EQ(t.Passed, t.Ask.RateFps <= c.Capacity);
  }
}

// Full-speed trials that lost say where the capacity is before any paced trial: the search
// begins there, and the paced maximum is tried only where every rate below it passed.
TEST(RateSearchTest, WhatFullSpeedDeliveredStartsTheSearchInPlaceOfTheMaximum) {
  const struct {
    const char* What;
    double Carries, Delivered;
    int Trials;
    bool MaxTried;
  } cases[] = {
      {"at the capacity", 3302, 3302, 2 + 4, false},
      {"misleading, above it", 3302, 3400, 0, false},
      {"misleading, below it", 3302, 2000, 0, false},
      {"the paced maximum passes", 1e9, 1000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFakePath path;
    path.CarriesFps = c.Carries;
    TThroughputConfig config = Throughput(1, 143490, {});
    config.DeliveredAtMaxFps = c.Delivered;
    TSeen seen;
    const TThroughputResult r = SearchThroughput(path, config, seen.Sink());
    const double expected = std::min(c.Carries, config.MaxFps);
    EXPECT_TRUE(r.Found);
    EXPECT_LE(r.ThroughputFps, expected);
    EXPECT_GE(r.ThroughputFps, expected - config.Resolution.StepAt(expected));
    if (c.Trials > 0) {
      EXPECT_EQ(r.Trials, c.Trials);
    }
    ASSERT_FALSE(seen.Trials.empty());
    EXPECT_DOUBLE_EQ(seen.Trials.front().Ask.RateFps, c.Delivered * 0.995);
    int maxTried = 0;
    for (const TTrialRecord& t : seen.Trials) maxTried += t.Ask.RateFps == config.MaxFps;
    EXPECT_EQ(maxTried, c.MaxTried ? 1 : 0);
  }
}

TEST(RateSearchTest, AFailedTrialEndsEachSearchAtOnceWithItsReason) {
  const auto failing = [] {
    TFakePath path;
    path.CarriesFps = 5000;
    path.Buffers = {300};
    path.FailAfter = 3;
    path.FailText = "the receiver went away";
    return path;
  };
  {
    TFakePath path = failing();
    TSeen seen;
    const TThroughputResult r = SearchThroughput(path, Throughput(1, 10000, {}), seen.Sink());
    EXPECT_EQ(r.Error, "the receiver went away");
    EXPECT_EQ(r.Trials, 3);
    EXPECT_EQ(seen.Trials.size(), 3u);
    EXPECT_EQ(path.Events.size(), 4u + 3u);  // four runs, the last failed; settles before three
  }
  {
    TFakePath path = failing();
    const TCurveResult r = LossCurve(path, {10000, 10, 10, 0}, {});
    EXPECT_EQ(r.Error, "the receiver went away");
    EXPECT_EQ(r.Points.size(), 3u);
  }
  {
    TFakePath path = failing();
    const TBurstResult r = SearchBackToBack(path, {1024, 50, {1, false}, 0}, {});
    EXPECT_EQ(r.Error, "the receiver went away");
    EXPECT_TRUE(r.Longest.empty());  // no repetition was whole
  }
}

TEST(RateSearchTest, LossCurveStepsDownUntilTwoTrialsInARowLoseNothing) {
  const struct {
    double Carries;  // share of the maximum
    std::vector<double> Shares;
    std::vector<double> AlsoLosesAt = {};  // shares at which one datagram more is lost
  } cases[] = {
      {0.55, {100, 90, 80, 70, 60, 50, 40}},
      {1.5, {100, 90}},
      {0.001, {100, 90, 80, 70, 60, 50, 40, 30, 20, 10}},  // never two without loss
      // A lossless step between two that lose is not yet the end.
      {0.95, {100, 90, 80, 70, 60}, {80}},
      // Two lossless steps end the curve before a loss further down.
      {1.5, {100, 90}, {80}},
  };
  for (const auto& c : cases) {
    TFakePath path;
    path.CarriesFps = 100000 * c.Carries;
    for (const double share : c.AlsoLosesAt) path.AlsoLosesAtFps.push_back(100000 * share / 100);
    const TCurveResult r = LossCurve(path, {100000, 10, 10, 0}, {});
    std::vector<double> shares;
    for (const TCurvePoint& p : r.Points) {
      shares.push_back(p.PercentOfMax);
      const double rate = 100000 * p.PercentOfMax / 100;
      const double lost = rate > path.CarriesFps ? (rate - path.CarriesFps) / rate * 100 : 0;
      EXPECT_NEAR(p.LossPercent, lost, 0.01) << "at " << p.PercentOfMax << " %";
      EXPECT_EQ(p.Trial.Ask.RateFps, rate);
    }
    EXPECT_EQ(shares, c.Shares) << "carries " << c.Carries;
    EXPECT_TRUE(r.Error.empty());
  }
}

TEST(RateSearchTest, BackToBackFindsTheLongestBurstInEachRepetitionAndAverages) {
  const struct {
    std::vector<std::uint64_t> Buffers;
    int Repeats;
    std::vector<std::uint64_t> Longest;
    int TrialsEach;
  } cases[] = {
      {{300}, 1, {300}, 1 + 10},
      {{300, 310, 320}, 3, {300, 310, 320}, 1 + 10},
      {{5000}, 2, {1024, 1024}, 1},  // the longest burst asked passes at once
      {{0}, 1, {0}, 1 + 10},         // even one frame is lost
  };
  for (const auto& c : cases) {
    TFakePath path;
    path.Buffers = c.Buffers;
    TSeen seen;
    const TBurstResult r = SearchBackToBack(path, {1024, c.Repeats, {1, false}, 2.0}, seen.Sink());
    EXPECT_EQ(r.Longest, c.Longest);
    double sum = 0;
    for (std::uint64_t n : c.Longest) sum += static_cast<double>(n);
    EXPECT_DOUBLE_EQ(r.Average, sum / c.Longest.size());
    EXPECT_EQ(r.Trials, c.TrialsEach * c.Repeats);
    for (const TTrialRecord& t : seen.Trials) {
      EXPECT_EQ(t.Ask.RateFps, 0.0);  // bursts go at full speed
      EXPECT_GT(t.Ask.Burst, 0u);
    }
  }
}

}  // namespace
}  // namespace quillmere
