// SPDX-License-Identifier: MIT
// The run's history without Qt: each interval kept once, the CSV, the thinning for the chart.
#include "History.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "HistoryCsv.h"
#include "HistoryPlot.h"

namespace quillmere::test {
namespace {

TIntervalReport Report(std::uint64_t interval, std::uint32_t ms, std::uint32_t datagrams,
                       double rate, double loss) {
  TIntervalReport r;
  r.Interval = interval;
  r.Ms = ms;
  r.Datagrams = datagrams;
  r.Rate = rate;
  r.Loss = loss;
  return r;
}

TEST(History, KeepsEachIntervalOnceHoweverOftenItIsSeen) {
  THistory history;
  history.Clear(true);
  // Looks before the first interval ends, and several looks at each one.
  EXPECT_FALSE(history.Take(TIntervalReport{}));
  EXPECT_TRUE(history.Take(Report(1, 1001, 1000, 12.1, 0.5)));
  EXPECT_FALSE(history.Take(Report(1, 1001, 1000, 12.1, 0.5)));
  EXPECT_TRUE(history.Take(Report(2, 1002, 990, 11.9, 1.5)));
  EXPECT_FALSE(history.Take(Report(2, 1002, 990, 11.9, 1.5)));
  // An older report (a worker that was replaced) is never taken.
  EXPECT_FALSE(history.Take(Report(1, 1001, 1000, 12.1, 0.5)));
  ASSERT_EQ(history.Points().size(), 2u);
  const THistoryPoint& second = history.Points()[1];
  EXPECT_EQ(second.Interval, 2u);
  EXPECT_EQ(second.EndMs, 2003u);
  EXPECT_EQ(second.Datagrams, 990u);
  EXPECT_DOUBLE_EQ(second.Rate, 11.9);
  EXPECT_DOUBLE_EQ(second.Loss, 1.5);
  EXPECT_EQ(history.Missed(), 0u);
}

TEST(History, UnseenIntervalsKeepTheTimeAxisTrueAndClearStartsAfresh) {
  THistory history;
  history.Clear(true);
  history.Take(Report(1, 1000, 10, 1, 0));
  // Intervals 2 and 3 ended while nobody looked.
  history.Take(Report(4, 1001, 10, 1, 0));
  ASSERT_EQ(history.Points().size(), 2u);
  EXPECT_EQ(history.Points()[1].EndMs, 1000u + 3 * 1001u);
  EXPECT_EQ(history.Missed(), 2u);

  history.Clear(false);
  EXPECT_TRUE(history.Points().empty());
  EXPECT_EQ(history.Missed(), 0u);
  EXPECT_FALSE(history.HasLoss());
  // The new worker counts from 1 again; a transmit run keeps no loss.
  EXPECT_TRUE(history.Take(Report(1, 1000, 10, 1, 100.0)));
  EXPECT_EQ(history.Points()[0].EndMs, 1000u);
  EXPECT_EQ(history.Points()[0].Loss, 0.0);
}

TEST(HistoryCsv, OneLinePerIntervalWithAPointWhateverTheFigures) {
  THistory rx;
  rx.Clear(true);
  rx.Take(Report(1, 1001, 1001, 12.155856, 0.0));
  rx.Take(Report(2, 1000, 500, 6.072, 50.0));
  rx.Take(Report(3, 59999, 0, 0.0, 100.0));
  EXPECT_EQ(HistoryCsv(rx),
            "end_s,datagrams,rate_mbps,loss_pct\n"
            "1.001,1001,12.1559,0.00\n"
            "2.001,500,6.0720,50.00\n"
            "62.000,0,0.0000,100.00\n");

  THistory tx;
  tx.Clear(false);
  EXPECT_EQ(HistoryCsv(tx), "end_s,datagrams,rate_mbps,loss_pct\n");
  tx.Take(Report(1, 1000, 4294967295u, 1234567.0, 100.0));
  tx.Take(Report(2, 7, 1, 0.00432, 100.0));
  EXPECT_EQ(HistoryCsv(tx),
            "end_s,datagrams,rate_mbps,loss_pct\n"
            "1.000,4294967295,1.23457E6,\n"
            "1.007,1,0.0043,\n");
}

// Also run under a real de_DE.UTF-8 (app_history_comma): the C library's comma stays out.
TEST(HistoryCsv, APointUnderACommaLocaleToo) {
  const std::string was = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "");
  THistory rx;
  rx.Clear(true);
  rx.Take(Report(1, 1000, 10000, 121.44, 1.5));
  const std::string csv = HistoryCsv(rx);
  std::setlocale(LC_ALL, was.c_str());
  EXPECT_EQ(csv, "end_s,datagrams,rate_mbps,loss_pct\n1.000,10000,121.4400,1.50\n");
}

TEST(HistoryPlot, TimeUnitFollowsTheRunsLength) {
  const struct {
    std::uint64_t SpanMs;
    const char* Unit;
    double Ms;
  } cases[] = {
      {0, "s", 1000},
      {600'000, "s", 1000},
      {600'001, "min", 60'000},
      {36'000'000, "min", 60'000},
      {36'000'001, "h", 3'600'000},
      {86'400'000, "h", 3'600'000},
  };
  for (const auto& c : cases) {
    const TTimeUnit unit = TimeUnitFor(c.SpanMs);
    EXPECT_STREQ(unit.Name, c.Unit) << c.SpanMs;
    EXPECT_EQ(unit.Ms, c.Ms) << c.SpanMs;
  }
}

TEST(HistoryPlot, AxisScalesInStepsOfOneTwoOrFive) {
  const struct {
    double Top;
    double ScaleTop, Step;
    int Decimals;
  } cases[] = {
      {24.29, 25, 5, 0},       {100, 100, 20, 0},         {42, 50, 10, 0},
      {0.0435, 0.05, 0.01, 2}, {0.12144, 0.15, 0.05, 2},  {1, 1, 0.2, 1},
      {0, 1, 0.2, 1},          {-3, 1, 0.2, 1},           {9800, 10000, 2000, 0},
      {3.0, 3.0, 1, 0},        {86400, 100000, 20000, 0},
  };
  for (const auto& c : cases) {
    const TAxisScale scale = AxisScale(c.Top, 5);
    EXPECT_NEAR(scale.Top, c.ScaleTop, 1e-9) << c.Top;
    EXPECT_NEAR(scale.Step, c.Step, 1e-12) << c.Top;
    EXPECT_EQ(scale.Decimals, c.Decimals) << c.Top;
  }
}

TEST(HistoryPlot, TwinAxesShareTheirGridLinesAndEachFitsItsFigure) {
  const struct {
    double Rate, Loss;
    double RateTop, RateStep;
    int RateDecimals;
    double LossTop, LossStep;
    int LossDecimals;
  } cases[] = {
      // A 5 % loss fills its axis whatever the rate.
      {0.2426, 5, 0.25, 0.05, 2, 5, 1, 0},
      {95, 7, 100, 25, 0, 8, 2, 0},
      {121.44, 3.3, 125, 25, 0, 5, 1, 0},
      {940, 0.42, 1000, 200, 0, 0.5, 0.1, 1},
      // An outage's 100 % ends the loss axis at 100, never beyond.
      {95, 100, 100, 20, 0, 100, 20, 0},
      {0.03, 99, 0.04, 0.01, 2, 100, 25, 0},
      // No loss, or nothing yet: the empty axis takes the other's parts.
      {12.1, 0, 12.5, 2.5, 1, 1, 0.2, 1},
      {0, 0, 1, 0.2, 1, 1, 0.2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Mb/s, " << c.Loss << " %");
    const TTwinScale scale = TwinAxisScale(c.Rate, c.Loss, 100);
    EXPECT_NEAR(scale.Left.Top, c.RateTop, 1e-9);
    EXPECT_NEAR(scale.Left.Step, c.RateStep, 1e-12);
    EXPECT_EQ(scale.Left.Decimals, c.RateDecimals);
    EXPECT_NEAR(scale.Right.Top, c.LossTop, 1e-9);
    EXPECT_NEAR(scale.Right.Step, c.LossStep, 1e-12);
    EXPECT_EQ(scale.Right.Decimals, c.LossDecimals);
    EXPECT_NEAR(scale.Left.Top / scale.Left.Step, scale.Right.Top / scale.Right.Step, 1e-9);
  }
}

TEST(HistoryPlot, TheTimeAxisEndsBeyondTheLastPoint) {
  for (const double last : {1.0, 34.0, 600.0, 0.001}) {
    EXPECT_GT(TimeAxisEnd(last), last * 1.02) << last;
    EXPECT_LT(TimeAxisEnd(last), last * 1.05) << last;
  }
  EXPECT_EQ(TimeAxisEnd(0), 1.0);
}

TEST(HistoryPlot, LossIsDrawnFromTheFirstArrivalToTheLast) {
  // Intervals with nothing received (the receiver's 100 %) before the sender, in an outage and
  // after the sender's end.
  const std::uint64_t arrived[] = {0, 0, 19, 20, 0, 19, 0, 0};
  std::vector<THistoryPoint> points;
  for (const std::uint64_t datagrams : arrived)
    points.push_back({points.size() + 1, 0, datagrams, 0.0, datagrams == 0 ? 100.0 : 5.0});
  const std::span<const THistoryPoint> span = LossSpan(points);
  ASSERT_EQ(span.size(), 4u);
  EXPECT_EQ(span.front().Interval, 3u);
  EXPECT_EQ(span.back().Interval, 6u);
  // The outage inside stays the 100 % it is.
  EXPECT_EQ(span[2].Loss, 100.0);

  for (THistoryPoint& p : points) p.Datagrams = 0;
  EXPECT_TRUE(LossSpan(points).empty());
  EXPECT_TRUE(LossSpan({}).empty());
}

std::vector<THistoryPoint> RateRun(std::size_t n, double (*rate)(std::size_t)) {
  std::vector<THistoryPoint> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i].Interval = i + 1;
    points[i].EndMs = (i + 1) * 1000;
    points[i].Rate = rate(i);
  }
  return points;
}

TEST(HistoryPlot, FewPointsAreDrawnAsTheyAre) {
  const auto points = RateRun(10, [](std::size_t i) { return double(i); });
  const auto plot = Decimate(points, &THistoryPoint::Rate, 5, TTimeUnit{});
  ASSERT_EQ(plot.size(), 10u);
  EXPECT_EQ(plot[3].X, 4.0);
  EXPECT_EQ(plot[3].Y, 3.0);
  const auto minutes = Decimate(points, &THistoryPoint::Rate, 5, TimeUnitFor(3'600'000));
  EXPECT_DOUBLE_EQ(minutes[5].X, 0.1);
}

TEST(HistoryPlot, ADayThinsToTheWidthAndKeepsEverySpike) {
  // A day at 1 s: steady at 100 Mb/s but for one dip and one spike, each a single interval.
  auto points = RateRun(86'400, [](std::size_t) { return 100.0; });
  points[1234].Rate = 0.5;
  points[50'000].Rate = 950.0;
  const auto plot = Decimate(points, &THistoryPoint::Rate, 800, TTimeUnit{});
  EXPECT_LE(plot.size(), 1602u);
  const auto [low, high] = std::minmax_element(
      plot.begin(), plot.end(), [](const TPlotPoint& a, const TPlotPoint& b) { return a.Y < b.Y; });
  EXPECT_EQ(low->Y, 0.5);
  EXPECT_EQ(low->X, 1235.0);
  EXPECT_EQ(high->Y, 950.0);
  EXPECT_EQ(high->X, 50'001.0);
  // In time order, from the first interval's end to the last one's.
  EXPECT_TRUE(std::is_sorted(plot.begin(), plot.end(),
                             [](const TPlotPoint& a, const TPlotPoint& b) { return a.X < b.X; }));
  EXPECT_EQ(plot.front().X, 1.0);
  EXPECT_EQ(plot.back().X, 86'400.0);
}

TEST(HistoryPlot, ARisingRunKeepsBothEndsOfEachBucketInOrder) {
  const auto points = RateRun(1000, [](std::size_t i) { return double(i); });
  const auto plot = Decimate(points, &THistoryPoint::Rate, 10, TTimeUnit{});
  ASSERT_EQ(plot.size(), 20u);
  for (std::size_t b = 0; b < 10; ++b) {
    EXPECT_EQ(plot[2 * b].Y, double(100 * b));
    EXPECT_EQ(plot[2 * b + 1].Y, double(100 * b + 99));
  }
}

}  // namespace
}  // namespace quillmere::test
