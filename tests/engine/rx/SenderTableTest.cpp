// SPDX-License-Identifier: MIT
#include "rx/SenderTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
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
  bool closing = false;  // the sender's closing datagram, ending at `sequence`
};

std::vector<TArrival> InOrder(int sender, std::uint32_t first, std::uint32_t last) {
  std::vector<TArrival> arrivals;
  for (std::uint32_t n = first; n <= last; ++n) arrivals.push_back({sender, n});
  return arrivals;
}

std::vector<TArrival> operator+(std::vector<TArrival> a, const std::vector<TArrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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
      // Reordered numbers are late, not lost: what is missing, not what was skipped.
      {"reordered within an interval", {{{0, 1}, {0, 2}, {0, 4}, {0, 3}, {0, 5}}}, {0.0}},
      {"reordered across intervals",
       {{{0, 1}, {0, 2}, {0, 4}}, {{0, 3}, {0, 5}, {0, 7}, {0, 6}}},
       {25.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderTable table;
    for (std::size_t i = 0; i < c.intervals.size(); ++i) {
      for (const TArrival& a : c.intervals[i]) table.Arrive(senders[a.sender], a.sequence);
      std::vector<TSenderFigures> figures;
      const TCombinedLoss loss = table.TakeInterval(figures).All;
      EXPECT_DOUBLE_EQ(loss.Percent(c.intervals[i].size()), c.loss[i]) << "interval " << i;
    }
  }
}

// The command line's loss: over the streams that came in order, with an end told apart from an
// outage (none once every stream has ended; 100 while one that has not is silent).
TEST(SenderTableTest, TheStreamsLossTakesStreamsAndTellsAnEndFromAnOutage) {
  const sockaddr_in senders[] = {SourceOf("10.0.0.1", 40000), SourceOf("10.0.0.2", 5)};
  const std::vector<TArrival> stranger = {{1, 1}, {1, 0xFFFFFFF0u}};
  const std::vector<TArrival> clean = InOrder(0, 1, 10);
  const struct {
    const char* what;
    std::vector<std::vector<TArrival>> intervals;
    std::vector<std::optional<double>> loss;  // Streams.Percent() per interval
  } cases[] = {
      {"a stranger's two datagrams beside a clean stream", {clean + stranger}, {0.0}},
      {"a stranger alone is no sender", {stranger, {}}, {std::nullopt, std::nullopt}},
      {"a clean end",
       {clean + std::vector<TArrival>{{0, 10, true}}, {}, {}},
       {0.0, std::nullopt, std::nullopt}},
      {"a cut", {clean, {}, {}}, {0.0, 100.0, 100.0}},
      {"the tail lost in an interval of its own",
       {clean, {{0, 12, true}}, {}},
       {0.0, 100.0, std::nullopt}},
      {"one stream ended, one cut",
       {clean + InOrder(1, 1, 10) + std::vector<TArrival>{{0, 10, true}}, {}},
       {0.0, 100.0}},
      {"the first 30 lost", {InOrder(0, 31, 40)}, {75.0}},
      {"a closing datagram of a stream that never came", {{{0, 10, true}}}, {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderTable table(MaxSenders, true);
    for (std::size_t i = 0; i < c.intervals.size(); ++i) {
      for (const TArrival& a : c.intervals[i]) {
        if (a.closing) {
          table.End(senders[a.sender], a.sequence);
        } else {
          table.Arrive(senders[a.sender], a.sequence);
        }
      }
      std::vector<TSenderFigures> figures;
      EXPECT_EQ(table.TakeInterval(figures).Streams.Percent(), c.loss[i]) << "interval " << i;
    }
  }
}

TEST(SenderTableTest, TheSummaryNamesStraysAndEnds) {
  TSenderTable table(MaxSenders, true);
  for (std::uint32_t n = 1; n <= 5; ++n) table.Arrive(SourceOf("10.0.0.1", 40000), n);
  table.End(SourceOf("10.0.0.1", 40000), 7);
  table.Arrive(SourceOf("10.0.0.2", 5), 1);
  table.Arrive(SourceOf("10.0.0.2", 5), 0xFFFFFFF0u);
  const auto totals = table.Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_TRUE(totals[0].Combined);
  EXPECT_EQ(totals[0].EndedAt, 7u);
  EXPECT_EQ(totals[0].LostTotal, 2u);
  EXPECT_FALSE(totals[1].Combined);
  EXPECT_FALSE(totals[1].EndedAt);
  EXPECT_EQ(totals[1].LostTotal, 0xFFFFFFEEu);  // counted as ever, apart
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

TEST(SenderTableTest, AFloodOfSourcesIsCountedInFull) {
  TSenderTable table(3);
  // Ports wrap after 65535: some come again, remembered or not.
  for (std::uint32_t port = 0; port < 70000; ++port) {
    table.Arrive(SourceOf("10.0.0.9", static_cast<std::uint16_t>(port)), port);
  }
  EXPECT_EQ(table.Size(), 3u);
  std::vector<std::string> dropped;
  const TForgotten interval = table.TakeForgotten(dropped);
  // Every datagram is a remembered stream's or a forgotten sender's.
  std::uint64_t remembered = 0;
  for (const TSenderFigures& s : table.Totals()) remembered += s.Counts.Datagrams;
  EXPECT_EQ(remembered + table.Forgotten().Datagrams, 70000u);
  EXPECT_GE(table.Forgotten().Senders, 70000u - 65536u);
  EXPECT_EQ(interval.Senders, table.Forgotten().Senders);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(table.TakeForgotten(dropped).Senders, 0u);  // the next interval starts at zero
}

TEST(SenderTableTest, ANewcomerTakesTheLeastRecentStreamsPlaceOnlyOnceHeardMoreOften) {
  TSenderTable table(4);
  const auto port = [](std::uint16_t p) { return SourceOf("10.0.0.9", p); };
  // Heard twice each while the table counts (from half full on); port 1 the least recent.
  for (std::uint32_t n = 1; n <= 3; ++n) {
    for (std::uint16_t p = 1; p <= 4; ++p) table.Arrive(port(p), n);
  }
  EXPECT_EQ(table.Arrive(port(5), 1), nullptr);  // heard once: turned away
  EXPECT_EQ(table.Arrive(port(5), 2), nullptr);  // as often as port 1: still not
  EXPECT_EQ(table.Peek(port(5)), nullptr);
  ASSERT_NE(table.Arrive(port(5), 3), nullptr);  // more often: in, port 1 out
  EXPECT_EQ(table.Peek(port(1)), nullptr);
  EXPECT_EQ(table.Peek(port(5))->Total().Received, 1u);
  std::vector<std::string> dropped;
  const TForgotten forgotten = table.TakeForgotten(dropped);
  // Each datagram turned away is a sender forgotten at once; port 1 took its three along.
  EXPECT_EQ(forgotten.Senders, 3u);
  EXPECT_EQ(forgotten.Datagrams, 5u);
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

// Floods that number in order, as real streams do, beside a sender of 10 a second that joins
// them later: 5,000 ports at 2 a second (the real one's every second datagram lost on the way),
// or 1,023 established streams at 2 a second and, from then on, a new port every 20 ms. Ten
// seconds on the receiver's clock in milliseconds: the sender takes a place once it has been
// heard more often than the stream it replaces, and keeps it.
TEST(SenderTableTest, ASenderHeardMoreOftenOutlastsFloodsThatImitateStreams) {
  const sockaddr_in real = SourceOf("10.0.0.1", 40000);
  const struct {
    const char* what;
    std::uint32_t ports;     // the flood's streams, each at 2 a second
    std::uint32_t newEvery;  // ms between new ports; 0 none
    bool halfLost;           // the real sender's even numbers are lost on the way
    std::uint32_t start;     // ms at which the real sender begins
  } cases[] = {{"5000 ports", 5000, 0, true, 1000},
               {"1023 streams and new ports", 1023, 20, false, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TSenderTable table(MaxSenders, true);
    std::vector<TSenderFigures> figures;
    std::uint32_t sent = 0, arrived = 0, admittedAt = 0;
    for (std::uint32_t ms = 0; ms < 10000; ++ms) {
      // Port k's datagrams at k * 500 / ports ms into each half second, in steps of 3.
      for (std::uint32_t k = ms % 500 * c.ports / 500; k < (ms % 500 + 1) * c.ports / 500; ++k)
        table.Arrive(SourceOf("10.9.0.1", static_cast<std::uint16_t>(20000 + k)),
                     1 + 3 * (ms / 500));
      if (c.newEvery != 0 && ms >= c.start && ms % c.newEvery == 0)
        table.Arrive(SourceOf("10.9.0.2", static_cast<std::uint16_t>(1 + ms / c.newEvery)), 7);
      if (ms >= c.start && ms % 100 == 0 && !(c.halfLost && ++sent % 2 == 0)) {
        if (!c.halfLost) ++sent;
        ++arrived;
        if (table.Arrive(real, sent) != nullptr && admittedAt == 0) admittedAt = arrived;
      }
      if (ms % 1000 == 999) {
        figures.clear();
        table.TakeInterval(figures);
      }
    }
    ASSERT_NE(admittedAt, 0u);
    const TSenderStream* stream = table.Peek(real);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(table.Established(real));
    // Taken within the first few of its datagrams, never forgotten since.
    EXPECT_LE(admittedAt, 10u);
    EXPECT_EQ(stream->Total().Received, arrived - admittedAt + 1);
    EXPECT_EQ(stream->Total().Restarts, 0u);
    // Its loss is that of the path, not of the table: every second number, or none.
    EXPECT_NEAR(static_cast<double>(stream->LostTotal()),
                c.halfLost ? static_cast<double>(stream->Total().Received) : 0.0, 1.0);
    EXPECT_GT(table.Forgotten().Senders, 0u);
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
  // Port 2 was heard twice while the table counted: port 3 takes its place at its third.
  for (std::uint32_t n = 1; n <= 3; ++n) table.Arrive(SourceOf("10.0.0.1", 3), n);
  EXPECT_EQ(table.TakeGone(), SenderKey(SourceOf("10.0.0.1", 2)));
  EXPECT_FALSE(table.TakeGone());
  std::vector<std::string> dropped;
  const TForgotten forgotten = table.TakeForgotten(dropped);
  EXPECT_EQ(forgotten.Senders, 3u);
  EXPECT_EQ(forgotten.Datagrams, 3u);  // port 3's two turned away, port 2's one of this interval
  EXPECT_EQ(table.Forgotten().Datagrams, 6u);
  EXPECT_EQ(dropped, std::vector<std::string>{"10.0.0.1:2"});
}

// Forged stamps from every source of a full table must not give each one a histogram pair.
TEST(SenderTableTest, DelaysAreKeptForABoundedNumberOfStreamsAndAForgottenOneFreesItsPlace) {
  TSenderTable table(MaxDelayedSenders + 1);
  const auto keep = [&](std::uint16_t port) {
    TSenderStream& stream = *table.Arrive(SourceOf("10.0.0.7", port), 1);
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
