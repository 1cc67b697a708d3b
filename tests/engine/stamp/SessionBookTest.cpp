// SPDX-License-Identifier: MIT
#include "stamp/SessionBook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace quillmere::stamp {
namespace {

constexpr std::int64_t Ms = 1000000;

TEST(DelaySetTest, OrderStatisticsInterpolateBetweenRanks) {
  const struct {
    std::initializer_list<double> Values;
    TDelaySummary Want;
  } cases[] = {
      {{5}, {5, 5, 5, 5, 5, 5, 5}},
      {{4, 1, 3, 2}, {1, 2.5, 3.7, 3.97, 3.997, 4, 2.5}},
      {{0.25, 0.25, 10}, {0.25, 0.25, 8.05, 9.805, 9.9805, 10, 3.5}},
      {{-1, 1}, {-1, 0, 0.8, 0.98, 0.998, 1, 0}},  // one-way delays of skewed clocks
  };
  for (const auto& c : cases) {
    TDelaySet set;
    for (double v : c.Values) set.Add(v);
    const auto s = set.Summary();
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->Min, c.Want.Min);
    EXPECT_NEAR(s->Median, c.Want.Median, 1e-6);
    EXPECT_NEAR(s->P90, c.Want.P90, 1e-6);
    EXPECT_NEAR(s->P99, c.Want.P99, 1e-6);
    EXPECT_NEAR(s->P999, c.Want.P999, 1e-6);
    EXPECT_DOUBLE_EQ(s->Max, c.Want.Max);
    EXPECT_NEAR(s->Mean, c.Want.Mean, 1e-12);
  }
  EXPECT_FALSE(TDelaySet().Summary());
}

TEST(DelaySetTest, BeyondItsCapTheExtremesStayExactAndThePercentilesClose) {
  TDelaySet set(1000);
  for (int i = 0; i < 100000; ++i) set.Add((i * 7919) % 100000 * 0.001);  // 0..99.999, shuffled
  const auto s = set.Summary();
  ASSERT_TRUE(s);
  EXPECT_EQ(set.Count(), 100000u);
  EXPECT_DOUBLE_EQ(s->Min, 0);
  EXPECT_DOUBLE_EQ(s->Max, 99.999);
  EXPECT_NEAR(s->Mean, 49.9995, 1e-9);
  EXPECT_NEAR(s->Median, 50, 5);
  EXPECT_NEAR(s->P90, 90, 3);
}

// A reply with round trip rttMs of which residenceMs at the reflector.
TReply Reply(std::uint32_t sender, std::uint32_t reflector, double rttMs, double residenceMs = 0,
             bool compare = false) {
  TReply r;
  r.SenderSequence = sender;
  r.ReflectorSequence = reflector;
  r.T1 = 1000 * Ms;
  r.T2 = r.T1 + static_cast<std::int64_t>(rttMs * Ms / 2);
  r.T3 = r.T2 + static_cast<std::int64_t>(residenceMs * Ms);
  r.T4 = r.T1 + static_cast<std::int64_t>((rttMs + residenceMs) * Ms);
  r.ClocksCompare = compare;
  return r;
}

TEST(SessionBookTest, LossSplitsByDirectionOnlyWithAStatefulReflector) {
  const struct {
    bool KnownStateful;
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> Replies;  // sender, reflector
    std::uint64_t Lost;
    std::optional<std::uint64_t> Forward, Backward;
  } cases[] = {
      // A stateless reflector copies the number: two of ten lost, direction unknown.
      {false, {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 5}, {6, 6}, {8, 8}, {9, 9}}, 2, {}, {}},
      // Packet 2 lost on the way there (the reflector's numbers fall behind), the reply to
      // packet 6 on the way back.
      {false, {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {7, 6}, {8, 7}, {9, 8}}, 2, 1, 1},
      // Told stateful, nothing lost: zeros, not unknown.
      {true,
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}},
       0,
       0,
       0},
      // The last two packets unanswered: the reflector gave no sign of them (forward).
      {true, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, 2, 2, 0},
  };
  for (const auto& c : cases) {
    TSessionBook book(c.KnownStateful);
    for (int i = 0; i < 10; ++i) book.Sent();
    for (const auto& [s, r] : c.Replies) book.Reply(Reply(s, r, 1));
    const TSessionFigures f = book.Total();
    EXPECT_EQ(f.Sent, 10u);
    EXPECT_EQ(f.Received, c.Replies.size());
    EXPECT_EQ(f.Lost, c.Lost);
    EXPECT_EQ(f.LostForward, c.Forward);
    EXPECT_EQ(f.LostBackward, c.Backward);
  }
}

TEST(SessionBookTest, DuplicatesAndReorderedRepliesAreToldApart) {
  TSessionBook book(false);
  for (int i = 0; i < 5; ++i) book.Sent();
  const struct {
    std::uint32_t Sequence;
    TReplyKind Kind;
  } replies[] = {{0, TReplyKind::Fresh},     {2, TReplyKind::Fresh},   {1, TReplyKind::Reordered},
                 {2, TReplyKind::Duplicate}, {4, TReplyKind::Fresh},   {4, TReplyKind::Duplicate},
                 {3, TReplyKind::Reordered}, {5, TReplyKind::Unknown}, {99, TReplyKind::Unknown}};
  for (const auto& r : replies)
    EXPECT_EQ(book.Reply(Reply(r.Sequence, r.Sequence, 1)), r.Kind) << r.Sequence;
  const TSessionFigures f = book.Total();
  EXPECT_EQ(f.Received, 5u);
  EXPECT_EQ(f.Duplicates, 2u);
  EXPECT_EQ(f.Reordered, 2u);
  EXPECT_EQ(f.Lost, 0u);
}

TEST(SessionBookTest, RoundTripLeavesOutResidenceAndOneWayNeedsComparableClocks) {
  TSessionBook book(false);
  book.Sent();
  book.Sent();
  book.Reply(Reply(0, 0, 0.4, 2));  // held 2 ms at the reflector
  book.Reply(Reply(1, 1, 0.6, 2, true));
  const TSessionFigures f = book.Total();
  ASSERT_TRUE(f.Rtt);
  EXPECT_NEAR(f.Rtt->Min, 0.4, 1e-9);
  EXPECT_NEAR(f.Rtt->Max, 0.6, 1e-9);
  ASSERT_TRUE(f.Forward && f.Backward);
  EXPECT_NEAR(f.Forward->Max, 0.3, 1e-9);  // one reply only
  EXPECT_NEAR(f.Backward->Max, 0.3, 1e-9);
  TSessionBook none(false);
  none.Sent();
  none.Reply(Reply(0, 0, 1));
  EXPECT_FALSE(none.Total().Forward);
  EXPECT_FALSE(none.Total().IpdvMs);
  EXPECT_FALSE(none.Total().JitterMs);
}

TEST(SessionBookTest, IpdvBetweenConsecutivePacketsAndRfc3550Jitter) {
  TSessionBook book(false);
  for (int i = 0; i < 5; ++i) book.Sent();
  // Round trips 1, 3, 2 for packets 0, 1, 2, then 5 for packet 4 (not consecutive to 2).
  book.Reply(Reply(0, 0, 1));
  book.Reply(Reply(1, 1, 3));
  book.Reply(Reply(2, 2, 2));
  book.Reply(Reply(4, 4, 5));
  const TSessionFigures f = book.Total();
  ASSERT_TRUE(f.IpdvMs && f.JitterMs);
  EXPECT_NEAR(*f.IpdvMs, 1.5, 1e-9);  // |3 - 1| and |2 - 3|
  // J += (|D| - J) / 16 for D = 2, 1, 3.
  double j = 0;
  for (double d : {2.0, 1.0, 3.0}) j += (d - j) / 16;
  EXPECT_NEAR(*f.JitterMs, j, 1e-9);
}

TEST(SessionBookTest, IntervalsCountLossUpToTheNewestAnswerUntilTheLast) {
  TSessionBook book(true);
  for (int i = 0; i < 6; ++i) book.Sent();
  book.Reply(Reply(0, 0, 1));
  book.Reply(Reply(2, 1, 1));  // packet 1 lost forward; 3..5 still on their way
  const TSessionFigures first = book.TakeInterval(false);
  EXPECT_EQ(first.Sent, 6u);
  EXPECT_EQ(first.Received, 2u);
  EXPECT_EQ(first.Lost, 1u);
  EXPECT_EQ(first.LostForward, 1u);
  EXPECT_EQ(first.LostBackward, 0u);
  book.Reply(Reply(3, 2, 1));
  book.Reply(Reply(5, 4, 1));  // the reflector counted 4 (its number 3): its reply lost
  const TSessionFigures second = book.TakeInterval(false);
  EXPECT_EQ(second.Sent, 0u);
  EXPECT_EQ(second.Received, 2u);
  EXPECT_EQ(second.Lost, 1u);
  EXPECT_EQ(second.LostForward, 0u);
  EXPECT_EQ(second.LostBackward, 1u);
  ASSERT_TRUE(second.Rtt);
  EXPECT_EQ(book.TakeInterval(true).Lost, 0u);
  const TSessionFigures total = book.Total();
  EXPECT_EQ(total.Lost, 2u);
  EXPECT_EQ(total.LostForward, 1u);
  EXPECT_EQ(total.LostBackward, 1u);
}

TEST(SessionBookTest, TheDuplicateWindowForgetsOldPackets) {
  {
    // Answered in order, far past the window: each reply is the first of its packet.
    TSessionBook book(false);
    for (std::uint32_t i = 0; i < 200000; ++i) {
      book.Sent();
      ASSERT_EQ(book.Reply(Reply(i, i, 1)), TReplyKind::Fresh) << i;
    }
    EXPECT_EQ(book.Total().Duplicates, 0u);
  }
  TSessionBook book(false);
  // Far more packets than the duplicate window: the window moves and forgets old ones.
  for (int i = 0; i < 70000; ++i) book.Sent();
  EXPECT_EQ(book.Reply(Reply(69999, 69999, 1)), TReplyKind::Fresh);
  EXPECT_EQ(book.Reply(Reply(69999, 69999, 1)), TReplyKind::Duplicate);
  EXPECT_EQ(book.Reply(Reply(5, 5, 1)), TReplyKind::Reordered);  // too old to tell a twin
  EXPECT_EQ(book.Reply(Reply(5, 5, 1)), TReplyKind::Reordered);
  EXPECT_EQ(book.Unanswered(), 69997u);
}

}  // namespace
}  // namespace quillmere::stamp
