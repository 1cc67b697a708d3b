// SPDX-License-Identifier: MIT
#include "rx/SenderStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace quillmere {

bool operator==(const TStreamCounts& a, const TStreamCounts& b) {
  return a.Datagrams == b.Datagrams && a.Received == b.Received && a.Lost == b.Lost &&
         a.Late == b.Late && a.Duplicates == b.Duplicates && a.Restarts == b.Restarts &&
         a.Expected == b.Expected;
}

std::ostream& operator<<(std::ostream& out, const TStreamCounts& c) {
  return out << "{datagrams " << c.Datagrams << ", received " << c.Received << ", lost " << c.Lost
             << ", late " << c.Late << ", duplicates " << c.Duplicates << ", restarts "
             << c.Restarts << ", expected " << c.Expected << "}";
}

namespace {

constexpr std::int64_t End = -1;  // closes an interval
constexpr std::uint32_t Top = 0xFFFFFFFFu;

std::vector<std::int64_t> Numbers(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a, std::vector<std::int64_t> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SenderStreamTest, ArrivalOrders) {
  using V = std::vector<std::int64_t>;
  const struct {
    const char* what;
    V arrivals;  // numbers, End between intervals; the run is settled before the last End
    std::vector<TStreamCounts>
        intervals;  // datagrams, received, lost, late, dup, restarts, expected
    std::uint64_t lostTotal;
  } cases[] = {
      {"in order", {1, 2, 3, 4, 5, End}, {{5, 5, 0, 0, 0, 0, 5}}, 0},
      {"one gap", {1, 2, 4, 5, End}, {{4, 4, 1, 0, 0, 0, 5}}, 1},
      {"gap at an interval's edge",
       {1, 2, 3, End, 6, 7, End},
       {{3, 3, 0, 0, 0, 0, 3}, {2, 2, 2, 0, 0, 0, 4}},
       2},
      {"reorder inside an interval", {1, 3, 2, 4, End}, {{4, 4, 1, 1, 0, 0, 4}}, 0},
      {"reorder across intervals",
       {1, 2, 4, End, 3, 5, End},
       {{3, 3, 1, 0, 0, 0, 4}, {2, 2, 0, 1, 0, 0, 1}},
       0},
      {"duplicates", {1, 2, 2, 3, 1, End}, {{5, 3, 0, 0, 2, 0, 3}}, 0},
      {"duplicate after a gap", {1, 3, 3, 2, 2, End}, {{5, 3, 1, 1, 2, 0, 3}}, 0},
      {"first number 0", {0, 1, 2, End}, {{3, 3, 0, 0, 0, 0, 3}}, 0},
      {"wrap", {Top - 1, Top, 0, 1, End}, {{4, 4, 0, 0, 0, 0, 4}}, 0},
      {"wrap with a gap", {Top - 1, Top, 1, End}, {{3, 3, 1, 0, 0, 0, 4}}, 1},
      {"late across the wrap", {Top - 1, 0, Top, End}, {{3, 3, 1, 1, 0, 0, 3}}, 0},
      {"a late one below the first", {5, 6, 3, End}, {{3, 3, 0, 1, 0, 0, 2}}, 0},
      {"a late one below the first leaves the epoch's loss",
       {5, 7, 3, End},
       {{3, 3, 1, 1, 0, 0, 3}},
       1},
      {"the wrap window's edge: a duplicate",
       {Top, (1 << 24) - 1, End},
       {{2, 1, 0, 0, 1, 0, 1}},
       0},
      {"just inside the wrap window: a wrap",
       {Top, (1 << 24) - 2, End},
       {{2, 2, (1 << 24) - 2, 0, 0, 0, 1 << 24}},
       (1 << 24) - 2},
      {"a forward jump to the top before any wrap",
       {5, 0xFFFFFFF5, End},
       {{2, 2, 4294967279, 0, 0, 0, 4294967281}},
       4294967279},
      {"forward jump, however large",
       {1, 3000000000, 3000000001, End},
       {{3, 3, 2999999998, 0, 0, 0, 3000000001}},
       2999999998},
      {"restart", Numbers(1, 200) + V{1, 2, 3, End}, {{203, 203, 0, 0, 0, 1, 203}}, 0},
      {"exactly the restart distance back: duplicates",
       Numbers(1, 200) + V{100, 101, End},
       {{202, 200, 0, 0, 2, 0, 200}},
       0},
      {"one beyond the restart distance: a restart",
       Numbers(1, 200) + V{99, 100, End},
       {{202, 202, 0, 0, 0, 1, 202}},
       0},
      {"restart after a gap",
       Numbers(1, 100) + Numbers(102, 200) + V{1, 2, End},
       {{201, 201, 1, 0, 0, 1, 202}},
       1},
      {"restart across an interval's edge: counted once its successor came",
       Numbers(1, 200) + V{End, 1, End, 2, End},
       {{200, 200, 0, 0, 0, 0, 200}, {1, 0, 0, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 1, 2}},
       0},
      {"stray old duplicate", Numbers(1, 200) + V{5, 201, End}, {{202, 201, 0, 0, 1, 0, 201}}, 0},
      {"stray old late one fills its gap",
       Numbers(1, 100) + Numbers(102, 300) + V{101, 301, End},
       {{301, 301, 1, 1, 0, 0, 301}},
       0},
      {"held back at the end is settled",
       Numbers(1, 200) + V{50, End},
       {{201, 200, 0, 0, 1, 0, 200}},
       0},
      {"late within memory", {1, 100001, 2, End}, {{3, 3, 99999, 1, 0, 0, 100001}}, 99998},
      {"older than memory counts as a duplicate",
       {1, 200001, 2, End},
       {{3, 2, 199999, 0, 1, 0, 200001}},
       199999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderStream stream;
    std::vector<TStreamCounts> intervals;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      if (c.arrivals[i] != End) {
        stream.Arrive(static_cast<std::uint32_t>(c.arrivals[i]));
        continue;
      }
      if (i + 1 == c.arrivals.size()) stream.Settle();
      intervals.push_back(stream.TakeInterval());
    }
    EXPECT_EQ(intervals, c.intervals);
    EXPECT_EQ(stream.LostTotal(), c.lostTotal);
  }
}

TEST(SenderStreamTest, HostileNumbersKeepEveryCountConsistent) {
  std::mt19937 random(9);
  const std::uint32_t edges[] = {0, 1, 2, 100, 101, Top - 1, Top, 1u << 31};
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    TSenderStream stream;
    for (int i = 0; i < 5000; ++i) {
      const std::uint32_t pick = random();
      stream.Arrive(pick % 4 == 0 ? edges[pick % 8] : pick % 4 == 1 ? random() % 300 : random());
    }
    stream.Settle();
    const TStreamCounts& t = stream.Total();
    EXPECT_EQ(t.Datagrams, 5000u);
    EXPECT_EQ(t.Received + t.Duplicates, t.Datagrams);
    EXPECT_LE(t.Late, t.Received);
    EXPECT_LE(stream.LostTotal(), t.Lost);
    EXPECT_LE(t.Missing(), t.Expected);
  }
}

TEST(SenderStreamTest, JitterFollowsTheTransitChanges) {
  const struct {
    const char* what;
    std::int64_t delayNs[2];  // alternating extra delay of the arrivals
    double jitterMs;          // after n updates of the same |D|: |D| (1 - (15/16)^n)
  } cases[] = {
      {"steady delay", {250000, 250000}, 0.0},
      {"alternating 0 and 1 ms", {0, 1000000}, 1.0 - std::pow(15.0 / 16.0, 99)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderStream stream;
    EXPECT_FALSE(stream.JitterMs());
    for (std::uint32_t i = 0; i < 100; ++i) {
      const std::uint64_t sent = 5000000000ull + i * 1000000ull;  // one a millisecond
      stream.Arrive(i + 1);
      stream.Stamp(sent, sent + 777 + c.delayNs[i % 2]);
    }
    ASSERT_TRUE(stream.JitterMs());
    EXPECT_NEAR(*stream.JitterMs(), c.jitterMs, 1e-9);
  }
  // Stamps that lie: any pair gives a finite figure.
  TSenderStream stream;
  const std::uint64_t stamps[] = {0, ~0ull, 1ull << 63, 12345, (1ull << 63) - 1};
  for (std::uint64_t sent : stamps) {
    for (std::uint64_t arrived : stamps) stream.Stamp(sent, arrived);
  }
  ASSERT_TRUE(stream.JitterMs());
  EXPECT_TRUE(std::isfinite(*stream.JitterMs()));
  EXPECT_GE(*stream.JitterMs(), 0.0);
}

}  // namespace
}  // namespace quillmere
