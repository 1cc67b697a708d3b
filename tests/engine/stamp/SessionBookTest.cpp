// SPDX-License-Identifier: MIT
#include "stamp/SessionBook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace quillmere::stamp {
namespace {

constexpr std::int64_t Ms = 1000000;
constexpr std::int64_t Wait = 1000 * Ms;  // for a reply, as ping's grace time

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
    TSessionBook book(c.KnownStateful, Wait);
    for (int i = 0; i < 10; ++i) book.Sent(0);
    for (const auto& [s, r] : c.Replies) book.Reply(Reply(s, r, 1), 0);
    const TSessionFigures f = book.Total();
    EXPECT_EQ(f.Sent, 10u);
    EXPECT_EQ(f.Received, c.Replies.size());
    EXPECT_EQ(f.Lost, c.Lost);
    EXPECT_EQ(f.LostForward, c.Forward);
    EXPECT_EQ(f.LostBackward, c.Backward);
  }
}

TEST(SessionBookTest, DuplicatesAndReorderedRepliesAreToldApart) {
  TSessionBook book(false, Wait);
  for (int i = 0; i < 5; ++i) book.Sent(0);
  const struct {
    std::uint32_t Sequence;
    TReplyKind Kind;
  } replies[] = {{0, TReplyKind::Fresh},     {2, TReplyKind::Fresh},   {1, TReplyKind::Reordered},
                 {2, TReplyKind::Duplicate}, {4, TReplyKind::Fresh},   {4, TReplyKind::Duplicate},
                 {3, TReplyKind::Reordered}, {5, TReplyKind::Unknown}, {99, TReplyKind::Unknown}};
  for (const auto& r : replies)
    EXPECT_EQ(book.Reply(Reply(r.Sequence, r.Sequence, 1), 0), r.Kind) << r.Sequence;
  const TSessionFigures f = book.Total();
  EXPECT_EQ(f.Received, 5u);
  EXPECT_EQ(f.Duplicates, 2u);
  EXPECT_EQ(f.Reordered, 2u);
  EXPECT_EQ(f.Lost, 0u);
}

TEST(SessionBookTest, RoundTripLeavesOutResidenceAndOneWayNeedsComparableClocks) {
  TSessionBook book(false, Wait);
  book.Sent(0);
  book.Sent(0);
  book.Reply(Reply(0, 0, 0.4, 2), 0);  // held 2 ms at the reflector
  book.Reply(Reply(1, 1, 0.6, 2, true), 0);
  const TSessionFigures f = book.Total();
  ASSERT_TRUE(f.Rtt);
  EXPECT_NEAR(f.Rtt->Min, 0.4, 1e-9);
  EXPECT_NEAR(f.Rtt->Max, 0.6, 1e-9);
  ASSERT_TRUE(f.Forward && f.Backward);
  EXPECT_NEAR(f.Forward->Max, 0.3, 1e-9);  // one reply only
  EXPECT_NEAR(f.Backward->Max, 0.3, 1e-9);
  TSessionBook none(false, Wait);
  none.Sent(0);
  none.Reply(Reply(0, 0, 1), 0);
  EXPECT_FALSE(none.Total().Forward);
  EXPECT_FALSE(none.Total().IpdvMs);
  EXPECT_FALSE(none.Total().JitterMs);
}

TEST(SessionBookTest, IpdvBetweenConsecutivePacketsAndRfc3550Jitter) {
  TSessionBook book(false, Wait);
  for (int i = 0; i < 5; ++i) book.Sent(0);
  // Round trips 1, 3, 2 for packets 0, 1, 2, then 5 for packet 4 (not consecutive to 2).
  book.Reply(Reply(0, 0, 1), 0);
  book.Reply(Reply(1, 1, 3), 0);
  book.Reply(Reply(2, 2, 2), 0);
  book.Reply(Reply(4, 4, 5), 0);
  const TSessionFigures f = book.Total();
  ASSERT_TRUE(f.IpdvMs && f.JitterMs);
  EXPECT_NEAR(*f.IpdvMs, 1.5, 1e-9);  // |3 - 1| and |2 - 3|
  // J += (|D| - J) / 16 for D = 2, 1, 3.
  double j = 0;
  for (double d : {2.0, 1.0, 3.0}) j += (d - j) / 16;
  EXPECT_NEAR(*f.JitterMs, j, 1e-9);
}

TEST(SessionBookTest, AnIntervalCountsAPacketLostOnceItsWaitHasPassed) {
  TSessionBook book(true, Wait);
  for (int i = 0; i < 6; ++i) book.Sent(i * 100 * Ms);  // packets 0..5 at 0, 0.1 .. 0.5 s
  book.Reply(Reply(0, 0, 1), 1 * Ms);
  book.Reply(Reply(2, 1, 1), 201 * Ms);  // packet 1 lost forward; 3..5 still on their way
  // Before any wait has passed nothing is lost, whatever came back out of order.
  const TSessionFigures first = book.TakeInterval(600 * Ms, false);
  EXPECT_EQ(first.Sent, 6u);
  EXPECT_EQ(first.Received, 2u);
  EXPECT_EQ(first.Lost, 0u);
  book.Reply(Reply(3, 2, 1), 700 * Ms);
  book.Reply(Reply(5, 4, 1), 900 * Ms);  // the reflector counted 4 (its number 3): its reply lost
  // Packets 0..3 are due at 1.35 s: packet 1 is lost, forward.
  const TSessionFigures second = book.TakeInterval(1350 * Ms, false);
  EXPECT_EQ(second.Sent, 0u);
  EXPECT_EQ(second.Received, 2u);
  EXPECT_EQ(second.Lost, 1u);
  EXPECT_EQ(second.LostForward, 1u);
  EXPECT_EQ(second.LostBackward, 0u);
  ASSERT_TRUE(second.Rtt);
  // Packet 4's reply, after its wait: late, and the packet stays lost (backward).
  EXPECT_EQ(book.Reply(Reply(4, 3, 1), 1450 * Ms), TReplyKind::Late);
  const TSessionFigures last = book.TakeInterval(1500 * Ms, true);
  EXPECT_EQ(last.Late, 1u);
  EXPECT_EQ(last.Received, 0u);
  EXPECT_EQ(last.Lost, 1u);
  EXPECT_EQ(last.LostForward, 0u);
  EXPECT_EQ(last.LostBackward, 1u);
  const TSessionFigures total = book.Total();
  EXPECT_EQ(total.Received + total.Lost, total.Sent);
  EXPECT_EQ(total.Lost, 2u);
  EXPECT_EQ(total.LostForward, 1u);
  EXPECT_EQ(total.LostBackward, 1u);
}

TEST(SessionBookTest, WithoutRepliesEachIntervalCountsThePacketsWhoseWaitEnded) {
  // 10 a second for 4 s and no reflector: the lines at 1, 2, 3 s and the last one.
  TSessionBook book(true, Wait);
  std::uint64_t lost = 0;
  const std::uint64_t want[] = {0, 10, 10, 20};
  for (int second = 0; second < 4; ++second) {
    for (int i = 0; i < 10; ++i) book.Sent((second * 1000 + i * 100) * Ms);
    const TSessionFigures f = book.TakeInterval((second + 1) * 1000 * Ms, second == 3);
    EXPECT_EQ(f.Lost, want[second]) << second;
    EXPECT_EQ(f.LostForward, f.Lost) << second;  // the reflector gave no sign of any
    lost += f.Lost;
  }
  EXPECT_EQ(lost, 40u);
  EXPECT_EQ(book.Total().Lost, 40u);
}

TEST(SessionBookTest, AnIntervalsLossSplitAddsUpToItsLoss) {
  // Packet 4's reply comes back after packet 5's, and packet 7 is lost on the way there; the
  // reply to 4 late, past its wait. Each interval's forward and backward add up to its loss.
  TSessionBook book(true, Wait);
  for (int i = 0; i < 10; ++i) book.Sent(i * 100 * Ms);
  const std::pair<std::uint32_t, std::uint32_t> replies[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},
                                                             {5, 5}, {6, 6}, {8, 7}, {9, 8}};
  for (const auto& [s, r] : replies) book.Reply(Reply(s, r, 1), (s * 100 + 1) * Ms);
  std::uint64_t lost = 0, forward = 0, backward = 0;
  for (std::int64_t at : {1450, 1800}) {
    const TSessionFigures f = book.TakeInterval(at * Ms, false);
    ASSERT_TRUE(f.LostForward && f.LostBackward);
    EXPECT_EQ(*f.LostForward + *f.LostBackward, f.Lost) << at;
    lost += f.Lost;
    forward += *f.LostForward;
    backward += *f.LostBackward;
  }
  EXPECT_EQ(book.Reply(Reply(4, 4, 1), 1900 * Ms), TReplyKind::Late);
  const TSessionFigures last = book.TakeInterval(2000 * Ms, true);
  EXPECT_EQ(*last.LostForward + *last.LostBackward, last.Lost);
  lost += last.Lost;
  forward += *last.LostForward;
  backward += *last.LostBackward;
  const TSessionFigures total = book.Total();
  EXPECT_EQ(lost, total.Lost);
  EXPECT_EQ(total.Lost, 2u);
  EXPECT_EQ(total.LostForward, 1u);   // 7
  EXPECT_EQ(total.LostBackward, 1u);  // 4, late
  EXPECT_EQ(forward + backward, lost);
}

TEST(SessionBookTest, ACopyMadeOnTheWayThereIsADuplicateNotBackwardLoss) {
  const struct {
    const char* Path;
    // Sender and reflector numbers of the replies, in arrival order.
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> Replies;
    std::uint64_t Forward, Backward;
  } cases[] = {
      // Packets 2 and 6 lost on the way there, 3 and 7 copied: a reflector that numbers every
      // arrival answers each copy with a number of its own.
      {"copies numbered apart",
       {{0, 0}, {1, 1}, {3, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 6}, {7, 7}, {8, 8}, {9, 9}},
       2,
       0},
      // The same path to a reflector that answers a copy with its packet's number.
      {"copies numbered alike",
       {{0, 0}, {1, 1}, {3, 2}, {3, 2}, {4, 3}, {5, 4}, {7, 5}, {7, 5}, {8, 6}, {9, 7}},
       2,
       0},
      // Replies copied on the way back share their number: nothing to count out, and the
      // reply to 6 lost on the way back.
      {"copies on the way back",
       {{0, 0}, {1, 1}, {2, 2}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}, {8, 8}, {9, 9}},
       0,
       1},
  };
  for (const auto& c : cases) {
    TSessionBook book(true, Wait);
    for (int i = 0; i < 10; ++i) book.Sent(0);
    for (const auto& [s, r] : c.Replies) book.Reply(Reply(s, r, 1), 0);
    const TSessionFigures f = book.Total();
    EXPECT_EQ(f.Duplicates, 2u) << c.Path;
    EXPECT_EQ(f.LostForward, c.Forward) << c.Path;
    EXPECT_EQ(f.LostBackward, c.Backward) << c.Path;
  }
}

TEST(SessionBookTest, TheClassAskedForIsFollowedBothWays) {
  constexpr std::uint8_t Ef = 46, Af11 = 10, Cs6 = 48;
  TSessionBook book(false, Wait, Ef);
  for (int i = 0; i < 5; ++i) book.Sent(0);
  const struct {
    std::optional<TClassOfService> Report;
    int ArrivalTos;
  } replies[] = {
      {TClassOfService{Ef, Ef, 0, 0}, Ef << 2},        // EF both ways
      {TClassOfService{Ef, Af11, 1, 0}, Ef << 2 | 1},  // remarked on the way there
      {TClassOfService{Ef, Ef, 0, 0}, 0},              // remarked on the way back
      {TClassOfService{Cs6, Af11, 0, 1}, Af11 << 2},   // kept: the reply as it came
      {std::nullopt, Ef << 2},                         // not reported
  };
  std::uint32_t n = 0;
  for (const auto& r : replies) {
    TReply reply = Reply(n, n, 1);
    reply.ClassOfService = r.Report;
    reply.ArrivalTos = r.ArrivalTos;
    book.Reply(reply, 0);
    ++n;
  }
  const TSessionFigures f = book.Total();
  ASSERT_TRUE(f.Class);
  EXPECT_EQ(f.Class->Asked, Ef);
  EXPECT_EQ(f.Class->Reported, 4u);
  EXPECT_EQ(f.Class->RemarkedForward, 2u);
  EXPECT_EQ(f.Class->Kept, 1u);
  EXPECT_EQ(f.Class->RemarkedBackward, 1u);
  EXPECT_EQ(f.Class->AtReflector, Af11);
  EXPECT_EQ(f.Class->Back, Ef);
  EXPECT_FALSE(TSessionBook(false, Wait).Total().Class);
}

TEST(SessionBookTest, TheWindowHoldsEveryPendingPacket) {
  {
    // Answered in order, far past the window: each reply is the first of its packet.
    TSessionBook book(false, Wait);
    for (std::uint32_t i = 0; i < 600000; ++i) {
      book.Sent(i * 1000);
      ASSERT_EQ(book.Reply(Reply(i, i, 1), i * 1000 + 500), TReplyKind::Fresh) << i;
    }
    EXPECT_EQ(book.Total().Duplicates, 0u);
    EXPECT_EQ(book.Total().Lost, 0u);
  }
  // More packets pending than the window holds: the oldest are given up as lost.
  TSessionBook book(false, Wait);
  const std::uint64_t sent = TSessionBook::Window + 10;
  for (std::uint64_t i = 0; i < sent; ++i) book.Sent(0);
  const auto last = static_cast<std::uint32_t>(sent - 1);
  EXPECT_EQ(book.Reply(Reply(last, last, 1), 0), TReplyKind::Fresh);
  EXPECT_EQ(book.Reply(Reply(last, last, 1), 0), TReplyKind::Duplicate);
  EXPECT_EQ(book.Reply(Reply(5, 5, 1), 0), TReplyKind::Late);
  EXPECT_EQ(book.Reply(Reply(20, 20, 1), 0), TReplyKind::Reordered);
  EXPECT_EQ(book.Reply(Reply(20, 20, 1), 0), TReplyKind::Duplicate);
  EXPECT_EQ(book.Unanswered(), TSessionBook::Window - 2);
  EXPECT_EQ(book.TakeInterval(0, false).Lost, 10u);
}

}  // namespace
}  // namespace quillmere::stamp
