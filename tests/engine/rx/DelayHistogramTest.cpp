// SPDX-License-Identifier: MIT
#include "rx/DelayHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quillmere {
namespace {

// The documented bound of a figure's error: half a 1.024 us bucket, or 0.1 % of the value.
double Bound(double ns) { return std::max(512.0, std::abs(ns) / 1024.0) + 1e-6; }

TEST(DelayHistogramTest, EveryDelayLandsInABucketWhoseMiddleIsWithinTheBound) {
  for (const double ns : {0.0, 1.0, 1023.0, 1024.0, 999999.0, 1048575.0, 1048576.0, 1048577.0, 5e6,
                          5e7, 1e9, 1.7e10}) {
    SCOPED_TRACE(ns);
    const int bucket = TDelayHistogram::BucketOf(static_cast<std::uint64_t>(ns));
    EXPECT_NEAR(TDelayHistogram::MiddleOf(bucket), ns, Bound(ns));
  }
  // Buckets rise with the delay and stay in range; beyond 17 s all share the last.
  int last = 0;
  for (double ns = 1; ns < 1e11; ns *= 1.001) {
    const int bucket = TDelayHistogram::BucketOf(static_cast<std::uint64_t>(ns));
    ASSERT_GE(bucket, last) << ns;
    ASSERT_LT(bucket, TDelayHistogram::Pages << TDelayHistogram::SubBits) << ns;
    last = bucket;
  }
}

// Nearest rank of sorted values, as the histogram reads its ranks.
double Exact(const std::vector<std::int64_t>& sorted, double p) {
  const auto rank = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size()))));
  return static_cast<double>(sorted[rank - 1]);
}

TEST(DelayHistogramTest, PercentilesWithinTheBoundMinAndMaxExact) {
  std::mt19937_64 random(7);
  const struct {
    const char* name;
    double median, spread;  // ns, and the lognormal's sigma
    double offset;          // ns added: clocks that disagree make some delays negative
  } cases[] = {{"LAN", 80e3, 0.3, 0},
               {"queue", 4e6, 0.8, 0},
               {"bloat", 30e6, 1.2, 0},
               {"clocks apart", 20e3, 0.5, -25e3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::lognormal_distribution<double> delay(std::log(c.median), c.spread);
    TDelayHistogram interval, run;
    std::vector<std::int64_t> all;
    for (int part = 0; part < 3; ++part) {
      for (int i = 0; i < 40000; ++i) {
        const auto ns = static_cast<std::int64_t>(delay(random) + c.offset);
        interval.Add(ns);
        all.push_back(ns);
      }
      run.Take(interval);
      EXPECT_EQ(interval.Count(), 0u);
      EXPECT_FALSE(interval.Figures());
    }
    std::sort(all.begin(), all.end());
    const auto f = run.Figures();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Count, all.size());
    EXPECT_DOUBLE_EQ(f->MinMs, static_cast<double>(all.front()) / 1e6);
    EXPECT_DOUBLE_EQ(f->MaxMs, static_cast<double>(all.back()) / 1e6);
    EXPECT_NEAR(f->MedianMs * 1e6, Exact(all, 0.5), Bound(Exact(all, 0.5)));
    EXPECT_NEAR(f->P99Ms * 1e6, Exact(all, 0.99), Bound(Exact(all, 0.99)));
  }
}

TEST(DelayHistogramTest, OneDelayIsEveryFigureAndTheExtremesHoldFar) {
  TDelayHistogram h;
  h.Add(-9223372036854775807 - 1);
  h.Add(9223372036854775807);
  const auto f = h.Figures();
  ASSERT_TRUE(f);
  EXPECT_LE(f->MinMs, f->MedianMs);
  EXPECT_LE(f->P99Ms, f->MaxMs);
  TDelayHistogram one;
  one.Add(1234567);
  EXPECT_DOUBLE_EQ(one.Figures()->MedianMs, 1.234567);
  EXPECT_DOUBLE_EQ(one.Figures()->P99Ms, 1.234567);
}

}  // namespace
}  // namespace quillmere
