// SPDX-License-Identifier: MIT
#include "rx/SenderTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Endpoint.h"
#include "IpAddress.h"

namespace quillmere {
namespace {

sockaddr_in SourceOf(const char* address, std::uint16_t port) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, address, &from.sin_addr);
  from.sin_port = htons(port);
  return from;
}

struct TArrival {
  int sender;  // index into the senders below
  std::uint32_t sequence;
};

TEST(SenderTableTest, LossIsTakenPerSenderAndCombined) {
  const sockaddr_in senders[] = {SourceOf("10.0.0.1", 40000), SourceOf("10.0.0.2", 5)};
  const struct {
    const char* what;
    std::vector<std::vector<TArrival>> intervals;
    std::vector<double> loss;  // percent per interval
  } cases[] = {
      // Read as one numbering, 1 2 1 2 3 4 would look like duplicates and a restart.
      {"two senders interleaved",
       {{{0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 4}}},
       {1.0 / 7.0 * 100.0}},
      // The late one of sender 0 must not hide what sender 1 lost.
      {"late arrivals of one sender",
       {{{0, 1}, {0, 3}, {1, 1}}, {{0, 2}, {0, 4}, {1, 2}, {1, 4}}},
       {1.0 / 4.0 * 100.0, 1.0 / 4.0 * 100.0}},
      {"loss at an interval's edge", {{{0, 1}, {0, 2}}, {{0, 5}, {0, 6}}}, {0.0, 50.0}},
      {"an interval without a datagram", {{{0, 1}}, {}}, {0.0, 100.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderTable table;
    for (std::size_t i = 0; i < c.intervals.size(); ++i) {
      for (const TArrival& a : c.intervals[i]) table.Arrive(senders[a.sender], a.sequence);
      std::vector<TSenderFigures> figures;
      const TCombinedLoss loss = table.TakeInterval(figures);
      EXPECT_DOUBLE_EQ(loss.Percent(c.intervals[i].size()), c.loss[i]) << "interval " << i;
    }
  }
}

TEST(SenderTableTest, ListsTheSendersHeardFromInTheInterval) {
  TSenderTable table;
  table.Arrive(SourceOf("10.0.0.2", 5), 1);
  table.Arrive(SourceOf("10.0.0.1", 40000), 7);
  table.Arrive(SourceOf("10.0.0.1", 40000), 9);
  std::vector<TSenderFigures> figures;
  table.TakeInterval(figures);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[0].From, "10.0.0.1:40000");
  EXPECT_EQ(figures[0].Counts.Received, 2u);
  EXPECT_EQ(figures[0].LostTotal, 1u);
  EXPECT_EQ(figures[1].From, "10.0.0.2:5");
  figures.clear();
  table.Arrive(SourceOf("10.0.0.2", 5), 2);
  table.TakeInterval(figures);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(figures[0].From, "10.0.0.2:5");
  // The totals keep every stream, the silent one too.
  const auto totals = table.Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[1].Counts.Received, 2u);
}

// Senders that share every byte but one (family, zone, port) are streams of their own, each
// named as it sent and its key read back to its address.
TEST(SenderTableTest, EachFamilyZoneAndPortIsASenderOfItsOwn) {
  sockaddr_in6 otherZone = *ParseIPv6("fe80::1%lo");
  otherZone.sin6_port = htons(40000);
  otherZone.sin6_scope_id = 999;  // an index without an interface: named by its number
  const std::vector<std::pair<TSockAddress, const char*>> senders = {
      {EndpointOf("10.0.0.1", 40000, {}), "10.0.0.1:40000"},
      // 10.0.0.1 in its last four bytes
      {EndpointOf("::1:a00:1", 40000, {}), "[::1:a00:1]:40000"},
      {EndpointOf("::ffff:10.0.0.1", 40000, {}), "[::ffff:10.0.0.1]:40000"},
      {EndpointOf("fe80::1%lo", 40000, {}), "[fe80::1%lo]:40000"},
      {otherZone, "[fe80::1%999]:40000"},
      {EndpointOf("fd00::1", 40000, {}), "[fd00::1]:40000"},
      {EndpointOf("fd00::1", 40001, {}), "[fd00::1]:40001"},
  };
  TSenderTable table;
  std::vector<std::string> want;
  for (const auto& [from, text] : senders) {
    EXPECT_EQ(SenderAddress(SenderKey(from)), from) << text;
    table.Arrive(from, 1);
    want.push_back(text);
  }
  std::vector<TSenderFigures> figures;
  table.TakeInterval(figures);
  std::vector<std::string> got;
  for (const auto& f : figures) got.push_back(f.From);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(SenderTableTest, AFloodOfSourcesForgetsTheLeastRecentlyActiveAndCountsThem) {
  TSenderTable table(3);
  for (std::uint16_t port = 1; port <= 3; ++port) table.Arrive(SourceOf("10.0.0.9", port), 1);
  table.Arrive(SourceOf("10.0.0.9", 1), 2);  // port 2 is now the least recent
  table.Arrive(SourceOf("10.0.0.9", 4), 1);
  EXPECT_EQ(table.Size(), 3u);
  ASSERT_NE(table.Peek(SourceOf("10.0.0.9", 1)), nullptr);
  EXPECT_EQ(table.Peek(SourceOf("10.0.0.9", 1))->Total().Received, 2u);
  EXPECT_EQ(table.Peek(SourceOf("10.0.0.9", 2)), nullptr);
  for (std::uint32_t port = 0; port < 70000; ++port) {
    table.Arrive(SourceOf("10.0.0.9", static_cast<std::uint16_t>(port)), port);
  }
  EXPECT_EQ(table.Size(), 3u);
  std::vector<std::string> dropped;
  const TForgotten interval = table.TakeForgotten(dropped);
  // 70005 arrivals, of which only port 1's second one found its stream still remembered: 70003
  // streams made, 3 remembered, each with its one datagram.
  EXPECT_EQ(table.Forgotten().Senders, 70000u);
  EXPECT_EQ(table.Forgotten().Datagrams, 70002u);
  EXPECT_EQ(interval.Senders, table.Forgotten().Senders);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(table.TakeForgotten(dropped).Senders, 0u);  // the next interval starts at zero
}

TEST(SenderTableTest, AStreamSentInOrderOverTwoIntervalsOutlastsAFlood) {
  const sockaddr_in real = SourceOf("10.0.0.1", 40000);
  const struct {
    const char* What;
    std::vector<std::uint32_t> First, Second;  // the real sender's numbers in two intervals
    bool Established;
  } cases[] = {
      {"in order over two intervals", {1, 2, 3}, {4}, true},
      {"in order within one interval", {1, 2, 3, 4, 5, 6}, {}, false},
      {"two datagrams over two intervals", {1}, {2}, false},
      {"every second one lost", {1, 3, 5}, {7}, true},
      {"out of order", {1, 5, 3}, {9, 7}, false},
      {"random numbers", {7, 0x10000000, 0x20000000}, {0x30000000, 0x40000000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSenderTable table(8);
    std::vector<TSenderFigures> figures;
    for (std::uint32_t n : c.First) table.Arrive(real, n);
    table.TakeInterval(figures);
    for (std::uint32_t n : c.Second) table.Arrive(real, n);
    EXPECT_EQ(table.Established(real), c.Established);
    // 5,000 ports, a datagram each, ten times over: never established, and forgotten first.
    for (int round = 0; round < 10; ++round) {
      for (std::uint16_t port = 1; port <= 5000; ++port)
        table.Arrive(SourceOf("10.9.9.9", port), 7);
    }
    EXPECT_EQ(table.Peek(real) != nullptr, c.Established);
    if (c.Established) {
      // Its counts go on: nothing of it was forgotten.
      EXPECT_EQ(table.Peek(real)->Total().Received, 4u);
      EXPECT_EQ(table.Peek(real)->Total().Expected, c.Second.back());
    }
  }
}

TEST(SenderTableTest, AFullTableOfEstablishedStreamsForgetsTheLeastRecentOneAndNamesIt) {
  TSenderTable table(2);
  std::vector<TSenderFigures> figures;
  for (std::uint16_t port : {1, 2}) {
    for (std::uint32_t n = 1; n <= 3; ++n) table.Arrive(SourceOf("10.0.0.1", port), n);
  }
  table.TakeInterval(figures);
  table.Arrive(SourceOf("10.0.0.1", 1), 4);
  table.Arrive(SourceOf("10.0.0.1", 2), 4);
  table.Arrive(SourceOf("10.0.0.1", 1), 5);  // port 2 is the least recent
  EXPECT_FALSE(table.TakeGone());
  table.Arrive(SourceOf("10.0.0.1", 3), 1);
  EXPECT_EQ(table.TakeGone(), SenderKey(SourceOf("10.0.0.1", 2)));
  EXPECT_FALSE(table.TakeGone());
  std::vector<std::string> dropped;
  const TForgotten forgotten = table.TakeForgotten(dropped);
  EXPECT_EQ(forgotten.Senders, 1u);
  EXPECT_EQ(forgotten.Datagrams, 1u);  // its datagram of this interval
  EXPECT_EQ(table.Forgotten().Datagrams, 4u);
  EXPECT_EQ(dropped, std::vector<std::string>{"10.0.0.1:2"});
}

// Forged stamps from every source of a full table must not give each one a histogram pair.
TEST(SenderTableTest, DelaysAreKeptForABoundedNumberOfStreamsAndAForgottenOneFreesItsPlace) {
  TSenderTable table(MaxDelayedSenders + 1);
  const auto keep = [&](std::uint16_t port) {
    TSenderStream& stream = table.Arrive(SourceOf("10.0.0.7", port), 1);
    if (!table.AdmitDelays(stream)) return false;
    stream.Delay(1000);
    return true;
  };
  for (std::size_t port = 1; port <= MaxDelayedSenders; ++port)
    ASSERT_TRUE(keep(static_cast<std::uint16_t>(port))) << port;
  EXPECT_FALSE(keep(MaxDelayedSenders + 1));
  EXPECT_TRUE(keep(1)) << "a stream that keeps its delays goes on keeping them";
  // A new source in the full table forgets the least recent stream, which kept delays.
  EXPECT_TRUE(keep(MaxDelayedSenders + 2));
  EXPECT_EQ(table.Size(), MaxDelayedSenders + 1);
}

}  // namespace
}  // namespace quillmere
