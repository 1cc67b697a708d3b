#include "rx/SenderTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
      for (const TArrival& a : c.intervals[i]) table.Find(senders[a.sender]).Arrive(a.sequence);
      std::vector<TSenderFigures> figures;
      const TCombinedLoss loss = table.TakeInterval(figures);
      EXPECT_DOUBLE_EQ(loss.Percent(c.intervals[i].size()), c.loss[i]) << "interval " << i;
    }
  }
}

TEST(SenderTableTest, ListsTheSendersHeardFromInTheInterval) {
  TSenderTable table;
  table.Find(SourceOf("10.0.0.2", 5)).Arrive(1);
  table.Find(SourceOf("10.0.0.1", 40000)).Arrive(7);
  table.Find(SourceOf("10.0.0.1", 40000)).Arrive(9);
  std::vector<TSenderFigures> figures;
  table.TakeInterval(figures);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[0].From, "10.0.0.1:40000");
  EXPECT_EQ(figures[0].Counts.Received, 2u);
  EXPECT_EQ(figures[0].LostTotal, 1u);
  EXPECT_EQ(figures[1].From, "10.0.0.2:5");
  figures.clear();
  table.Find(SourceOf("10.0.0.2", 5)).Arrive(2);
  table.TakeInterval(figures);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(figures[0].From, "10.0.0.2:5");
  // The totals keep every stream, the silent one too.
  const auto totals = table.Totals();
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[1].Counts.Received, 2u);
}

TEST(SenderTableTest, AFloodOfSourcesForgetsTheLeastRecentlyActive) {
  TSenderTable table(3);
  for (std::uint16_t port = 1; port <= 3; ++port) table.Find(SourceOf("10.0.0.9", port)).Arrive(1);
  table.Find(SourceOf("10.0.0.9", 1)).Arrive(2);  // port 2 is now the least recent
  table.Find(SourceOf("10.0.0.9", 4)).Arrive(1);
  EXPECT_EQ(table.Size(), 3u);
  // Port 1 kept its stream; port 2 starts afresh.
  EXPECT_EQ(table.Find(SourceOf("10.0.0.9", 1)).Total().Received, 2u);
  EXPECT_EQ(table.Find(SourceOf("10.0.0.9", 2)).Total().Datagrams, 0u);
  for (std::uint32_t port = 0; port < 70000; ++port) {
    table.Find(SourceOf("10.0.0.9", static_cast<std::uint16_t>(port))).Arrive(port);
  }
  EXPECT_EQ(table.Size(), 3u);
}

}  // namespace
}  // namespace quillmere
