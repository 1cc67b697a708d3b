// SPDX-License-Identifier: MIT
#include "mesh/Schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quillmere::cli::mesh {
namespace {

// A round of `peers` pairs of a loss test, every `repeat` s up to `slip` late.
TPlan PlanOf(int peers, double repeat, double slip, std::size_t pick = 0) {
  TPlan plan;
  plan.RetryFirst = 1;
  plan.RetryMax = 8;
  TRound round{"g", repeat, slip, {}, pick};
  for (int i = 0; i < peers; ++i) {
    TPairTest p;
    p.Test.Name = "loss";
    p.Peer.Name = "p" + std::to_string(i);
    round.Pairs.push_back(p);
  }
  plan.Rounds.push_back(round);
  return plan;
}

// Takes what is due at `now`, ending each at once; their keys.
std::vector<std::string> RunAllDue(TSchedule& s, double now) {
  std::vector<std::string> ran;
  while (auto due = s.Take(now)) {
    ran.push_back(due->Key());
    s.Ended(due->Key());
  }
  return ran;
}

TEST(ScheduleTest, EachRoundBringsEveryPairOnceWithinItsSlip) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    TSchedule s(PlanOf(3, 60, 10, 0), seed, 1000);
    // The first round starts 0..10 s late: nothing before its start.
    const double start = s.NextAt();
    EXPECT_GE(start, 1000);
    EXPECT_LE(start, 1010);
    EXPECT_TRUE(RunAllDue(s, start - 0.001).empty());
    const std::vector<std::string> first = RunAllDue(s, start);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
              (std::set<std::string>{"loss to p0", "loss to p1", "loss to p2"}));
    EXPECT_EQ(first.size(), 3u);
    // The next one on the grid of the repeat, its own slip late.
    const double next = s.NextAt();
    EXPECT_GE(next, 1060);
    EXPECT_LE(next, 1070);
    EXPECT_TRUE(RunAllDue(s, next - 0.001).empty());
    EXPECT_EQ(RunAllDue(s, next).size(), 3u);
  }
}

TEST(ScheduleTest, HostsStartAtDifferentTimesAndInDifferentOrders) {
  std::set<double> starts;
  std::set<std::vector<std::string>> orders;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    TSchedule s(PlanOf(4, 60, 10, 0), seed, 0);
    starts.insert(s.NextAt());
    orders.insert(RunAllDue(s, 20));
  }
  EXPECT_GT(starts.size(), 15u);
  EXPECT_GT(orders.size(), 5u);
}

TEST(ScheduleTest, ABusyPairWaitsLongerEachTimeUpToTheLongestAndDrawn) {
  TSchedule s(PlanOf(1, 600, 0, 0), 7, 0);
  double now = 0;
  std::vector<double> waits;
  for (int i = 0; i < 6; ++i) {
    const auto due = s.Take(now);
    ASSERT_TRUE(due);
    const double wait = s.Busy(due->Key(), now);
    // Not again before its wait.
    EXPECT_FALSE(s.Take(now + wait - 0.001));
    waits.push_back(wait);
    now += wait;
  }
  // 1, 2, 4, 8, 8, 8 s, each from half to one and a half of it.
  const double base[] = {1, 2, 4, 8, 8, 8};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], base[i] * 0.5) << i;
    EXPECT_LE(waits[i], base[i] * 1.5) << i;
  }
}

TEST(ScheduleTest, APairStillWaitingWhenItsNextRoundComesIsQueuedOnce) {
  TSchedule s(PlanOf(2, 10, 0, 0), 3, 0);
  auto due = s.Take(0);
  ASSERT_TRUE(due);
  const std::string busy = due->Key();
  s.Busy(busy, 0);
  const auto other = s.Take(0);
  ASSERT_TRUE(other);
  s.Ended(other->Key());
  // Busy again and again across the next round: still one of it waiting.
  double now = 0;
  while (now < 25) {
    now = s.NextAt();
    due = s.Take(now);
    if (!due) continue;
    if (due->Key() == busy) {
      s.Busy(busy, now);
    } else {
      s.Ended(due->Key());
    }
    EXPECT_LE(s.Waiting(), 2u);
  }
}

TEST(ScheduleTest, ARandomRoundTakesSoManyPeersEachTime) {
  TSchedule s(PlanOf(6, 10, 0, 2), 11, 0);
  std::map<std::string, int> counts;
  for (int round = 0; round < 60; ++round) {
    const std::vector<std::string> ran = RunAllDue(s, round * 10.0);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()).size(), 2u);
    for (const std::string& key : ran) ++counts[key];
  }
  // Every peer's turn comes.
  EXPECT_EQ(counts.size(), 6u);
}

TEST(ScheduleTest, ARoundThatComesLateBringsNoMissedOnes) {
  TSchedule s(PlanOf(1, 10, 0, 0), 5, 0);
  EXPECT_EQ(RunAllDue(s, 0).size(), 1u);
  // This host ran something long: 55 s later one round comes, not five.
  EXPECT_EQ(RunAllDue(s, 55).size(), 1u);
  EXPECT_TRUE(RunAllDue(s, 56).empty());
  EXPECT_EQ(RunAllDue(s, 65).size(), 1u);
}

}  // namespace
}  // namespace quillmere::cli::mesh
