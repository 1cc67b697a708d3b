// SPDX-License-Identifier: MIT
#include "rx/SenderStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <vector>

namespace quillmere {

bool operator==(const TStreamCounts& a, const TStreamCounts& b) {
  return a.Datagrams == b.Datagrams && a.Received == b.Received && a.Lost == b.Lost &&
         a.Late == b.Late && a.Duplicates == b.Duplicates && a.Restarts == b.Restarts &&
         a.Expected == b.Expected && a.Ends == b.Ends;
}

std::ostream& operator<<(std::ostream& out, const TStreamCounts& c) {
  return out << "{datagrams " << c.Datagrams << ", received " << c.Received << ", lost " << c.Lost
             << ", late " << c.Late << ", duplicates " << c.Duplicates << ", restarts "
             << c.Restarts << ", expected " << c.Expected << ", ends " << c.Ends << "}";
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

// One step of a stream: an arrival, a closing datagram, or the interval's end.
struct TStep {
  enum { Arrival, Closing, Interval } Kind;
  std::uint32_t Number = 0;
};
constexpr TStep A(std::uint32_t n) { return {TStep::Arrival, n}; }
constexpr TStep E(std::uint32_t last) { return {TStep::Closing, last}; }
constexpr TStep I = {TStep::Interval};

std::vector<TStep> Arrivals(std::uint32_t first, std::uint32_t last, std::uint32_t skip = 0) {
  std::vector<TStep> steps;
  for (std::uint32_t n = first; n <= last; ++n) {
    if (skip == 0 || n % skip != 0) steps.push_back(A(n));
  }
  return steps;
}

std::vector<TStep> operator+(std::vector<TStep> a, const std::vector<TStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SenderStreamTest, TheHeadAndTheTailOfANumbering) {
  using V = std::vector<TStep>;
  const struct {
    const char* what;
    bool head;                             // CountHead, as the command line's receiver asks
    V steps;                               // the run is settled before the last interval's end
    std::vector<TStreamCounts> intervals;  // ..., expected, malformed, remarked, ends
    std::uint64_t lostTotal;
    std::optional<std::uint32_t> endedAt;
  } cases[] = {
      {"the first 30 lost", true, Arrivals(31, 40) + V{I}, {{10, 10, 30, 0, 0, 0, 40}}, 30, {}},
      {"a first arrival of 100 still begins a numbering",
       true,
       {A(100), A(101), I},
       {{2, 2, 99, 0, 0, 0, 101}},
       99,
       {}},
      {"101 is a receiver that started late",
       true,
       {A(101), A(102), I},
       {{2, 2, 0, 0, 0, 0, 2}},
       0,
       {}},
      {"the window's rule: the first arrival begins it",
       false,
       Arrivals(31, 40) + V{I},
       {{10, 10, 0, 0, 0, 0, 10}},
       0,
       {}},
      {"0 after a wrap loses nothing ahead", true, {A(0), A(1), I}, {{2, 2, 0, 0, 0, 0, 2}}, 0, {}},
      {"every tenth dropped from 1 on",
       true,
       Arrivals(2, 30, 10) + V{I},
       {{26, 26, 3, 0, 0, 0, 29}},
       3,
       {}},
      {"numbers of the head that come late fill it",
       true,
       {A(3), A(1), A(2), A(4), A(1), I},
       {{5, 4, 2, 2, 1, 0, 4}},
       0,
       {}},
      {"a restart's head",
       true,
       Arrivals(1, 200) + V{A(5), A(6), I},
       {{202, 202, 4, 0, 0, 1, 206}},
       4,
       {}},
      {"the tail up to the end is lost",
       false,
       Arrivals(1, 5) + V{E(8), I},
       {{5, 5, 3, 0, 0, 0, 8, 0, 0, 1}},
       3,
       8},
      {"an end at the highest loses nothing",
       true,
       Arrivals(1, 5) + V{E(5), I},
       {{5, 5, 0, 0, 0, 0, 5, 0, 0, 1}},
       0,
       5},
      {"the tail's datagrams after the end are late, and it stays ended",
       true,
       Arrivals(1, 3) + V{E(5), A(5), A(4), A(5), I},
       {{6, 5, 2, 2, 1, 0, 5, 0, 0, 1}},
       0,
       5},
      {"an end in an interval of its own",
       true,
       Arrivals(1, 3) + V{I, E(6), I, I},
       {{3, 3, 0, 0, 0, 0, 3}, {0, 0, 3, 0, 0, 0, 3, 0, 0, 1}, {}},
       3,
       6},
      {"a sender that goes on after its end has not ended",
       true,
       {A(1), A(2), E(2), A(3), I},
       {{3, 3, 0, 0, 0, 0, 3, 0, 0, 1}},
       0,
       {}},
      {"an end below the highest takes nothing back",
       true,
       Arrivals(1, 5) + V{E(3), I},
       {{5, 5, 0, 0, 0, 0, 5, 0, 0, 1}},
       0,
       3},
      {"an end before any arrival counts nothing",
       true,
       {E(10), I},
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
       0,
       10},
      {"a number held back is settled before the end",
       true,
       Arrivals(1, 200) + V{A(50), E(201), I},
       {{201, 200, 1, 0, 1, 0, 201, 0, 0, 1}},
       1,
       201},
      {"a restart after an end begins again",
       true,
       Arrivals(1, 200) + V{E(200), A(1), A(2), I},
       {{202, 202, 0, 0, 0, 1, 202, 0, 0, 1}},
       0,
       {}},
      {"an end across the wrap",
       true,
       {A(Top - 1), A(Top), E(1), I},
       {{2, 2, 2, 0, 0, 0, 4, 0, 0, 1}},
       2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderStream stream;
    if (c.head) stream.CountHead();
    std::vector<TStreamCounts> intervals;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const TStep& step = c.steps[i];
      if (step.Kind == TStep::Arrival) {
        stream.Arrive(step.Number);
      } else if (step.Kind == TStep::Closing) {
        stream.End(step.Number);
      } else {
        if (i + 1 == c.steps.size()) stream.Settle();
        intervals.push_back(stream.TakeInterval());
      }
    }
    EXPECT_EQ(intervals, c.intervals);
    EXPECT_EQ(stream.LostTotal(), c.lostTotal);
    EXPECT_EQ(stream.EndedAt(), c.endedAt);
  }
}

// The seen-bitmap against a set of the numbers that arrived: jumps of every size, across the
// bitmap's end and its words' edges, and arrivals below the highest within and beyond memory.
TEST(SenderStreamTest, TheRememberedNumbersAreExactlyThoseThatArrived) {
  std::mt19937_64 random(11);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    TSenderStream stream;
    std::set<std::uint64_t> arrived;
    std::uint64_t highest = 1, late = 0, duplicates = 0;
    stream.Arrive(1);
    arrived.insert(1);
    for (int i = 0; i < 3000; ++i) {
      std::uint64_t number;
      const std::uint64_t pick = random() % 8;
      if (pick < 3) {
        // Forward: short, about a word, or about the whole memory.
        const std::uint64_t spans[] = {3, 70, RememberedNumbers + 3};
        number = highest + 1 + random() % spans[pick];
      } else {
        // Below the highest by at most the restart distance, so that no arrival is held back.
        number = highest - std::min<std::uint64_t>(highest - 1, random() % (RestartDistance + 1));
        if (number == highest || RememberedNumbers <= highest - number) {
          ++duplicates;
        } else {
          (arrived.count(number) ? duplicates : late) += 1;
        }
      }
      highest = std::max(highest, number);
      arrived.insert(number);
      stream.Arrive(static_cast<std::uint32_t>(number));
    }
    EXPECT_EQ(stream.Total().Late, late);
    EXPECT_EQ(stream.Total().Duplicates, duplicates);
    EXPECT_EQ(stream.Total().Expected, highest);
  }
}

// A forger's jumps of almost the whole memory must cost about what a datagram in order does,
// not a step per skipped number (which made 15,000 such datagrams a second take a CPU).
TEST(SenderStreamTest, AJumpCostsTheWordsItSpansNotTheNumbersItSkips) {
  const auto nsPerArrival = [](std::uint32_t step) {
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
      TSenderStream stream;
      stream.Arrive(1);
      stream.Arrive(3);  // a gap: the stream keeps its bitmap from here on
      const auto start = std::chrono::steady_clock::now();
      for (std::uint32_t i = 1; i <= 2000; ++i) stream.Arrive(3 + i * step);
      const std::chrono::duration<double, std::nano> took =
          std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count() / 2000);
    }
    return best;
  };
  const double skipOne = nsPerArrival(2);
  const double skipAlmostAll = nsPerArrival(RememberedNumbers - 1);
  // A word per 64 numbers: 2,048 word stores at most, against 131,070 steps a bit at a time.
  EXPECT_LT(skipAlmostAll, 2000 * skipOne) << skipAlmostAll << " ns against " << skipOne;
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
