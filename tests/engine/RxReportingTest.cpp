// The receive loop's reports to its senders (rx --report), on the fakes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RxRun.h"
#include "rx/RxLoop.h"
#include "wire/RxReport.h"

namespace quillmere {
namespace {

using test::From;
using test::MakeDatagram;
using test::TRxRun;

struct TSent {
  std::string To;
  TRxReport Report;
};

// The reports the loop sent, in order; anything else it sent fails the test.
std::vector<TSent> Reports(const TRxRun& run) {
  std::vector<TSent> out;
  for (const auto& send : run.Sockets.Sends()) {
    const auto report = DecodeReport(send.Bytes);
    EXPECT_TRUE(report) << "a send that is no report";
    if (report) out.push_back({SenderText(send.To), *report});
  }
  return out;
}

constexpr std::uint64_t Cookie = 0xC001'D00D'0000'0001ull;

// A test datagram that asks for reports with this cookie.
std::vector<std::uint8_t> Asking(std::uint32_t sequence, std::int32_t length,
                                 std::uint64_t cookie = Cookie) {
  std::vector<std::uint8_t> bytes = MakeDatagram(sequence, length);
  WriteCookie(bytes.data(), cookie);
  return bytes;
}

TRxConfig Reporting() {
  TRxConfig c{1000, ""};
  c.Report = true;
  return c;
}

TEST(RxReportingTest, EachSenderGetsItsOwnCountsAtTheIntervalsEnd) {
  TRxRun run(Reporting());
  run.Clock.Set(run.Start + 900);  // still sending at the interval's end: no stream is quiet
  for (std::uint32_t n : {1u, 2u, 4u, 5u}) {
    run.Sockets.QueueDatagram(Asking(n, 1472), From("10.0.0.1", 40000));
  }
  for (std::uint32_t n : {1u, 2u, 3u}) {
    run.Sockets.QueueDatagram(Asking(n, 64), From("10.0.0.2", 40001));
  }
  run.TakeWaiting();
  run.PassAt(1001);
  const std::vector<TSent> sent = Reports(run);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].To, "10.0.0.1:40000");
  EXPECT_EQ(sent[0].Report.Kind, TReportKind::Interval);
  EXPECT_EQ(sent[0].Report.Number, 1u);
  EXPECT_EQ(sent[0].Report.IntervalMs, 1001u);
  EXPECT_EQ(sent[0].Report.Highest, 5u);
  EXPECT_EQ(sent[0].Report.Interval.Received, 4u);
  EXPECT_EQ(sent[0].Report.Interval.Lost, 1u);
  EXPECT_EQ(sent[0].Report.Total.Received, 4u);
  EXPECT_EQ(sent[1].To, "10.0.0.2:40001");
  EXPECT_EQ(sent[1].Report.Total.Received, 3u);
  EXPECT_EQ(sent[1].Report.Total.Lost, 0u);
  EXPECT_EQ(sent[0].Report.Cookie, Cookie);
  EXPECT_EQ(sent[1].Report.Cookie, Cookie);
}

TEST(RxReportingTest, OnlyDatagramsWithACookieAskForReportsAndTheLatestCookieIsEchoed) {
  TRxRun run(Reporting());
  run.Clock.Set(run.Start + 900);
  for (std::uint32_t n = 1; n <= 4; ++n) {
    run.Sockets.QueueDatagram(MakeDatagram(n, 1472), From("10.0.0.1", 40000));
    TReceived facts = From("10.0.0.2", 40000);
    facts.ArrivalNs = 1'000'000ull * n;
    run.Sockets.QueueDatagram(Asking(n, 1472, n), facts);
  }
  // A datagram one byte too short for the cookie carries none.
  std::vector<std::uint8_t> cut = Asking(1, MinCookiePayload);
  cut.pop_back();
  StoreLE32(cut.data() + 4, static_cast<std::uint32_t>(cut.size()));
  run.Sockets.QueueDatagram(cut, From("10.0.0.3", 40000));
  run.TakeWaiting();
  run.PassAt(1001);
  const std::vector<TSent> sent = Reports(run);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].To, "10.0.0.2:40000");
  EXPECT_EQ(sent[0].Report.Cookie, 4u);
  // The cookie sits where a send stamp would: it is not read as one.
  const TRxInterval interval = run.Report.Report();
  for (const TSenderFigures& s : interval.Senders) EXPECT_FALSE(s.JitterMs) << s.From;
}

TEST(RxReportingTest, AQuietStreamGetsItsEndReportOnce) {
  TRxRun run(Reporting());
  run.Clock.Set(run.Start + 10);
  for (std::uint32_t n = 1; n <= 3; ++n) {
    run.Sockets.QueueDatagram(Asking(n, 1472), From("10.0.0.1", 40000));
  }
  run.TakeWaiting();
  run.PassAt(10 + ReportQuietMs - 1);
  EXPECT_TRUE(Reports(run).empty());
  run.PassAt(10 + ReportQuietMs);
  run.PassAt(10 + ReportQuietMs + 5);
  const std::vector<TSent> sent = Reports(run);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Report.Kind, TReportKind::StreamEnd);
  EXPECT_EQ(sent[0].Report.Total.Received, 3u);
  EXPECT_EQ(sent[0].Report.Number, 1u);
}

TEST(RxReportingTest, OnlyWellFormedTestDatagramsFromUnicastSendersEarnReports) {
  const struct {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    TReceived From;
  } cases[] = {
      {"a length field that is not the length", Asking(1, 1472), From("10.0.0.1", 1)},
      {"from the broadcast address", Asking(1, 64), From("255.255.255.255", 40000)},
      {"from a multicast address", Asking(1, 64), From("224.0.0.1", 40000)},
      {"from port 0", Asking(1, 64), From("10.0.0.1", 0)},
      {"from no address", Asking(1, 64), From("0.0.0.0", 40000)},
  };
  for (const auto& c : cases) {
    TRxRun run(Reporting());
    std::vector<std::uint8_t> bytes = c.Bytes;
    if (std::string(c.What).starts_with("a length")) bytes.resize(100);
    run.Sockets.QueueDatagram(bytes, c.From);
    run.TakeWaiting();
    run.PassAt(300);
    run.PassAt(1001);
    EXPECT_EQ(run.Sockets.SendCount(), 0u) << c.What;
  }
}

TEST(RxReportingTest, WithoutReportsTheReceiverSendsNothing) {
  TRxRun run;
  run.Sockets.QueueDatagram(MakeDatagram(1, 64), From("10.0.0.1", 40000));
  run.TakeWaiting();
  run.PassAt(300);
  run.PassAt(1001);
  EXPECT_EQ(run.Sockets.SendCount(), 0u);
}

}  // namespace
}  // namespace quillmere
