// SPDX-License-Identifier: MIT
#include "search/TrialWatch.h"

#include <gtest/gtest.h>

#include <utility>

namespace quillmere {
namespace {

constexpr std::uint32_t Start = 0xFFFFF000u;  // the clock wraps during every trial here

TRxReport Report(std::uint32_t number, std::uint64_t received,
                 TReportKind kind = TReportKind::Interval) {
  TRxReport r;
  r.Kind = kind;
  r.Number = number;
  r.Total.Received = received;
  return r;
}

TEST(TrialWatchTest, SilenceForTwoIntervalsEndsTheTrialBeforeOrAfterReports) {
  {
    // The first report comes once the stream has been heard in two intervals.
    TTrialWatch watch(1000, Start);
    watch.SendingDone(1000, 1000, Start + 1000);
    EXPECT_EQ(watch.Check(Start + 3100), TTrialState::Waiting);
    EXPECT_EQ(watch.Check(Start + 3101), TTrialState::Silent);  // never reported at all
  }
  {
    // Or, from a receiver with a longer interval, at the end of a longer trial: the first
    // report is awaited until that is late.
    TTrialWatch watch(1000, Start);
    EXPECT_EQ(watch.Check(Start + 9000), TTrialState::Waiting);  // still sending
    watch.SendingDone(10000, 10000, Start + 10000);
    EXPECT_EQ(watch.Check(Start + 10000 + EndReportMs), TTrialState::Waiting);
    EXPECT_EQ(watch.Check(Start + 10001 + EndReportMs), TTrialState::Silent);
  }
  {
    TTrialWatch watch(1000, Start);
    watch.Report(Report(1, 900), Start + 1001);
    watch.Report(Report(2, 1900), Start + 2002);
    EXPECT_EQ(watch.Check(Start + 4102), TTrialState::Waiting);
    EXPECT_EQ(watch.Check(Start + 4103), TTrialState::Silent);  // the receiver went away
  }
}

TEST(TrialWatchTest, TheFinalReportComesAfterSendingEnded) {
  const struct {
    const char* What;
    TReportKind Kind;
    std::uint32_t AfterDone;  // ms between the end of sending and the report
    bool Final;
  } cases[] = {
      {"the stream's end", TReportKind::StreamEnd, 210, true},
      {"an interval closed after the quiet time", TReportKind::Interval, ReportQuietMs, true},
      {"an interval closed right after sending", TReportKind::Interval, ReportQuietMs - 1, false},
  };
  for (const auto& c : cases) {
    TTrialWatch watch(1000, Start);
    // A quiet spell during sending ends nothing.
    watch.Report(Report(1, 400, TReportKind::StreamEnd), Start + 700);
    EXPECT_EQ(watch.Check(Start + 700), TTrialState::Waiting) << c.What;
    watch.SendingDone(1000, 1000, Start + 1000);
    watch.Report(Report(2, 990, c.Kind), Start + 1000 + c.AfterDone);
    EXPECT_EQ(watch.Check(Start + 1000 + c.AfterDone),
              c.Final ? TTrialState::Done : TTrialState::Waiting)
        << c.What;
    if (c.Final) {
      const TTrialResult r = watch.Result();
      EXPECT_EQ(r.Sent, 1000u);
      EXPECT_EQ(r.Lost, 10u);
      EXPECT_DOUBLE_EQ(r.OfferedFps, 1000.0);
    }
  }
}

TEST(TrialWatchTest, AnOlderReportArrivingLateChangesNothing) {
  TTrialWatch watch(1000, Start);
  watch.SendingDone(500, 250, Start + 250);
  watch.Report(Report(3, 500, TReportKind::StreamEnd), Start + 460);
  watch.Report(Report(2, 450), Start + 470);
  EXPECT_EQ(watch.Check(Start + 470), TTrialState::Done);
  EXPECT_EQ(watch.Result().Lost, 0u);
  EXPECT_DOUBLE_EQ(watch.Result().OfferedFps, 2000.0);
}

// A receiver that restarts mid-trial numbers its reports from 1 again and has seen only the
// trial's later part: its final word is taken, and the result says the trial is no measure.
TEST(TrialWatchTest, AReceiverThatRestartedMidTrialIsSaid) {
  TTrialWatch watch(1000, Start);
  TRxReport before = Report(2, 900);
  before.Receiver = 7;
  watch.Report(before, Start + 1000);
  watch.SendingDone(2000, 2000, Start + 2000);
  TRxReport after = Report(1, 300, TReportKind::StreamEnd);
  after.Receiver = 8;
  watch.Report(after, Start + 2210);
  EXPECT_EQ(watch.Check(Start + 2210), TTrialState::Done);
  EXPECT_TRUE(watch.Result().ReceiverRestarted);
  EXPECT_EQ(watch.Result().Lost, 1700u);
  EXPECT_EQ(watch.FirstReceiver(), 7u);
  // One receiver throughout: nothing to say.
  TTrialWatch steady(1000, Start);
  steady.SendingDone(10, 10, Start + 10);
  steady.Report(before, Start + 300);
  EXPECT_FALSE(steady.Result().ReceiverRestarted);
}

// A receiver that reports more often than the search waits for is harmless; one whose reports
// come further apart than the watch waits, or that cannot count a trial this short, is not.
TEST(TrialWatchTest, AReceiversIntervalFitsWhenItsReportsComeInTime) {
  const struct {
    std::uint32_t IntervalMs, RefreshMs, TrialMs;
    bool InTime;
  } cases[] = {
      {1002, 1000, 10000, true},   // an interval report: a little late
      {1000, 1000, 1200, true},    // an end report: the interval itself
      {1000, 5000, 10000, true},   // more often than asked
      {1499, 1000, 10000, true},   // 1 s, late under load
      {2000, 1000, 10000, true},   // 2 s apart: within the 2.1 s that the watch waits
      {2000, 1000, 2199, false},   // a trial within one of its intervals may get no report
      {3000, 1000, 10000, false},  // 3 s apart
      {5000, 1000, 10000, false},   {3000, 2000, 3200, true},
      {3000, 2000, 0, true},  // a burst: its length is not the trial's
      {60000, 1000, 600000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReportsInTime(c.IntervalMs, c.RefreshMs, c.TrialMs), c.InTime)
        << c.IntervalMs << " ms intervals, " << c.RefreshMs << " ms refresh, " << c.TrialMs
        << " ms trial";
  }
  for (const auto& [ms, seconds] : {std::pair{0u, 1u}, {499u, 1u}, {1003u, 1u}, {5002u, 5u}})
    EXPECT_EQ(ReceiverRefreshSeconds(ms), seconds) << ms;
}

TEST(TrialWatchTest, EachReportSaysTheReceiversInterval) {
  TTrialWatch watch(1000, Start);
  EXPECT_FALSE(watch.ReceiverIntervalMs());
  TRxReport interval = Report(1, 100);
  interval.IntervalMs = 5003;
  watch.Report(interval, Start + 500);
  EXPECT_EQ(watch.ReceiverIntervalMs(), 5003u);
  // An older receiver's end report gives none: the last one known stays.
  watch.Report(Report(2, 200, TReportKind::StreamEnd), Start + 700);
  EXPECT_EQ(watch.ReceiverIntervalMs(), 5003u);
}

}  // namespace
}  // namespace quillmere
