// SPDX-License-Identifier: MIT
// The receive loop at a stream's edges and beside strangers: the closing datagram, the numbers
// before a first arrival, the end of every sender against an outage, stray datagrams.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "FakeSockets.h"
#include "RxRun.h"
#include "rx/RxLoop.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

using test::From;
using test::MakeDatagram;
using test::TRxRun;

// The command line's receiver; the window's has StreamEdges false.
TRxConfig Edges(bool on) {
  TRxConfig config{1000, ""};
  config.StreamEdges = on;
  return config;
}

// A closing datagram as tx writes it: the next number, the last one taken, the marker.
std::vector<std::uint8_t> Closing(std::uint32_t last, std::int32_t payload = 1472,
                                  std::uint32_t sequence = 0) {
  auto bytes = MakeDatagram(sequence != 0 ? sequence : last + 1, payload);
  WriteEndMark(bytes.data(), last);
  return bytes;
}

void Queue(TRxRun& run, std::uint32_t first, std::uint32_t last, const TReceived& from,
           std::uint32_t lost = 0) {
  for (std::uint32_t n = first; n <= last; ++n) {
    if (n != lost) run.Sockets.QueueDatagram(MakeDatagram(n, 1472), from);
  }
}

TEST(RxEdgesTest, AClosingDatagramEndsTheStreamAtItsLastNumberAndCountsAsNothingElse) {
  TRxRun run(Edges(true));
  const TReceived a = From("10.0.0.1", 40000);
  Queue(run, 1, 8, a);  // 9 and 10 lost
  run.Sockets.QueueDatagram(Closing(10), a);
  run.TakeWaiting();
  run.PassAt(1001);
  TRxInterval r = run.Report.Report();
  EXPECT_EQ(r.Datagrams, 8u);
  EXPECT_DOUBLE_EQ(r.FrameMbps(), 8 * 1518 * 8 / 1001000.0);
  ASSERT_EQ(r.Senders.size(), 1u);
  EXPECT_EQ(r.Senders[0].Counts.Received, 8u);
  EXPECT_EQ(r.Senders[0].Counts.Lost, 2u);
  EXPECT_EQ(r.Senders[0].EndedAt, 10u);
  EXPECT_EQ(r.Streams.Percent(), 20.0);
  // Ended, not lost: no figure, where the window's rule still reads 100.
  run.PassAt(2002);
  r = run.Report.Report();
  EXPECT_TRUE(r.Senders.empty());
  EXPECT_EQ(r.Streams.Percent(), std::nullopt);
  EXPECT_DOUBLE_EQ(r.Loss, 100.0);
  run.Clock.Set(run.Start + 2500);
  run.Loop.Finish();
  const TRxSummary s = run.Report.Summary();
  EXPECT_EQ(s.Datagrams, 8u);
  ASSERT_EQ(s.Senders.size(), 1u);
  EXPECT_EQ(s.Senders[0].EndedAt, 10u);
  EXPECT_EQ(s.Senders[0].LostTotal, 2u);
}

TEST(RxEdgesTest, WhatIsNoClosingDatagramCountsAsOneMoreDatagram) {
  const TReceived a = From("10.0.0.1", 40000);
  const struct {
    const char* what;
    bool edges;
    std::vector<std::uint8_t> last;  // after 1..10
  } cases[] = {
      // The window does not know the mark: a datagram in sequence, so no loss for it.
      {"the window's receiver", false, Closing(10)},
      {"a sequence that is not the next number", true, Closing(10, 1472, 12)},
      {"a payload too short for the marker", true, MakeDatagram(11, 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRxRun run(Edges(c.edges));
    Queue(run, 1, 10, a);
    run.Sockets.QueueDatagram(c.last, a);
    run.TakeWaiting();
    run.PassAt(1001);
    const TRxInterval r = run.Report.Report();
    EXPECT_EQ(r.Datagrams, 11u);
    ASSERT_EQ(r.Senders.size(), 1u);
    EXPECT_FALSE(r.Senders[0].EndedAt);
  }
}

TEST(RxEdgesTest, TheNumbersBeforeALowFirstArrivalAreLostForTheCommandLineOnly) {
  for (const bool edges : {false, true}) {
    SCOPED_TRACE(edges);
    TRxRun run(Edges(edges));
    Queue(run, 31, 40, From("10.0.0.1", 40000));
    run.TakeWaiting();
    run.PassAt(1001);
    const TRxInterval r = run.Report.Report();
    ASSERT_EQ(r.Senders.size(), 1u);
    EXPECT_EQ(r.Senders[0].LostTotal, edges ? 30u : 0u);
    EXPECT_EQ(r.Streams.Percent(), edges ? 75.0 : 0.0);
    // The window's receiver keeps its rule: its first arrival begins the count.
    EXPECT_DOUBLE_EQ(r.Loss, edges ? 75.0 : 0.0);
    EXPECT_DOUBLE_EQ(run.Figures.Loss(), r.Loss);
  }
}

TEST(RxEdgesTest, AStrangersTwoDatagramsAreShownApartFromACleanRun) {
  TRxRun run(Edges(true));
  Queue(run, 1, 1000, From("10.0.0.1", 40000));
  const TReceived stranger = From("10.0.0.66", 5555);
  run.Sockets.QueueDatagram(MakeDatagram(1, 1472), stranger);
  run.Sockets.QueueDatagram(MakeDatagram(0xFFFFFFF0u, 1472), stranger);
  run.TakeWaiting();
  run.PassAt(1001);
  const TRxInterval r = run.Report.Report();
  EXPECT_EQ(r.Datagrams, 1002u);
  EXPECT_EQ(r.Streams.Percent(), 0.0);
  ASSERT_EQ(r.Senders.size(), 2u);
  EXPECT_TRUE(r.Senders[0].Combined);
  EXPECT_FALSE(r.Senders[1].Combined);
  EXPECT_EQ(r.Senders[1].Counts.Lost, 0xFFFFFFEEu);  // counted as ever, apart
}

TEST(RxEdgesTest, ASilentSenderThatHasNotEndedIsAnOutage) {
  TRxRun run(Edges(true));
  const TReceived a = From("10.0.0.1", 40000);
  Queue(run, 1, 10, a);
  run.TakeWaiting();
  run.PassAt(1001);
  run.PassAt(2002);  // the path is cut, the sender goes on
  EXPECT_EQ(run.Report.Report().Streams.Percent(), 100.0);
  Queue(run, 3001, 3010, a);
  run.TakeWaiting();
  run.PassAt(3003);
  const TRxInterval r = run.Report.Report();
  ASSERT_EQ(r.Senders.size(), 1u);
  EXPECT_EQ(r.Senders[0].Counts.Lost, 2990u);
  EXPECT_EQ(r.Streams.Percent(), 2990.0 / 3000.0 * 100.0);
}

}  // namespace
}  // namespace quillmere
