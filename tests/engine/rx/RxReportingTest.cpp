// SPDX-License-Identifier: MIT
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

// To is the destination as text, address and port, to compare with a literal. Report is a decoded
// copy, so it does not depend on the run or on the bytes that were sent.
struct TSent {
  std::string To;
  TRxReport Report;
};

// The reports the loop sent, in order; anything else it sent fails the test.
std::vector<TSent> Reports(const TRxRun& run) {
  std::vector<TSent> out;
  for (const auto& send : run.Sockets.Sends()) {
    const auto report = DecodeReport(send.Bytes);
    // EXPECT is needed here: a fatal ASSERT returns without a value, which a function with a
    // result cannot do. The test goes on after a failure, so the next line must not read an empty
    // report.
    EXPECT_TRUE(report) << "a send that is no report";
    if (report) out.push_back({SenderText(send.To), *report});
  }
  return out;
}

// It must not be 0, which Send takes to mean a datagram without a cookie.
constexpr std::uint64_t Cookie = 0xC001'D00D'0000'0001ull;

// A test datagram that asks for reports with this cookie.
std::vector<std::uint8_t> Asking(std::uint32_t sequence, std::int32_t length,
                                 std::uint64_t cookie = Cookie) {
  std::vector<std::uint8_t> bytes = MakeDatagram(sequence, length);
  // WriteCookie is given no length, so the caller must ask for a payload of at least
  // MinCookiePayload bytes.
  WriteCookie(bytes.data(), cookie);
  return bytes;
}

TRxConfig Reporting() {
  TRxConfig c{1000, ""};
  c.Report = true;
  return c;
}

// Queues these numbers from `from` (payload `length`, with `cookie`; 0: none) and takes them
// at the clock's reading `ms` after the run began.
void Send(TRxRun& run, std::uint32_t ms, const TReceived& from,
          std::initializer_list<std::uint32_t> numbers, std::int32_t length = 1472,
          std::uint64_t cookie = Cookie) {
  // The clock is set before the receive, so that the loop takes the datagrams at this time. Calls
  // for one run must go forward in time: a step back would make the unsigned elapsed time huge and
  // end the interval.
  run.Clock.Set(run.Start + ms);
  for (std::uint32_t n : numbers) {
    run.Sockets.QueueDatagram(cookie != 0 ? Asking(n, length, cookie) : MakeDatagram(n, length),
                              from);
  }
  run.TakeWaiting();
}

// Runs the first interval out (it ends at 1001 ms): a stream heard in it and again later is
// established.
void CloseFirstInterval(TRxRun& run) { run.PassAt(1001); }

// The second interval runs from 1001 to 2003, hence IntervalMs 1002. The first sender skips 6, so
// it has 4 received and 1 lost in the interval and 3 + 4 = 7 received over the run. Number is 1
// because the first interval brought no report.
TEST(RxReportingTest, EachEstablishedSenderGetsItsOwnCountsAtTheIntervalsEnd) {
  TRxRun run(Reporting());
  Send(run, 900, From("10.0.0.1", 40000), {1, 2, 3});
  Send(run, 900, From("10.0.0.2", 40001), {1, 2, 3}, 64);
  CloseFirstInterval(run);
  EXPECT_TRUE(Reports(run).empty());  // not established yet
  // Still sending at the interval's end: no stream is quiet.
  Send(run, 1900, From("10.0.0.1", 40000), {4, 5, 7, 8});
  Send(run, 1900, From("10.0.0.2", 40001), {4, 5, 6}, 64);
  run.PassAt(2003);
  const std::vector<TSent> sent = Reports(run);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].To, "10.0.0.1:40000");
  EXPECT_EQ(sent[0].Report.Kind, TReportKind::Interval);
  EXPECT_EQ(sent[0].Report.Number, 1u);
  EXPECT_EQ(sent[0].Report.IntervalMs, 1002u);
  EXPECT_EQ(sent[0].Report.Highest, 8u);
  EXPECT_EQ(sent[0].Report.Interval.Received, 4u);
  EXPECT_EQ(sent[0].Report.Interval.Lost, 1u);
  EXPECT_EQ(sent[0].Report.Total.Received, 7u);
  EXPECT_EQ(sent[1].To, "10.0.0.2:40001");
  EXPECT_EQ(sent[1].Report.Total.Received, 6u);
  EXPECT_EQ(sent[1].Report.Total.Lost, 0u);
  EXPECT_EQ(sent[0].Report.Cookie, Cookie);
  EXPECT_EQ(sent[1].Report.Cookie, Cookie);
}

TEST(RxReportingTest, OnlyDatagramsWithACookieAskForReportsAndTheLatestCookieIsEchoed) {
  TRxRun run(Reporting());
  // Both senders give the same numbers at the same times, so the cookie alone explains why just
  // one of them gets a report. Here the cookie equals the number, 1 to 6, and the echoed 6 shows
  // that the latest is kept.
  for (std::uint32_t n = 1; n <= 6; ++n) {
    const std::uint32_t ms = n <= 3 ? 900 : 1900;
    Send(run, ms, From("10.0.0.1", 40000), {n}, 1472, 0);
    TReceived facts = From("10.0.0.2", 40000);
    // With arrival times present, a cookie misread as a send stamp would produce a jitter, which
    // the last check would catch.
    facts.ArrivalNs = 1'000'000ull * n;
    Send(run, ms, facts, {n}, 1472, n);
    if (n == 3) CloseFirstInterval(run);
  }
  // A datagram one byte too short for the cookie carries none.
  std::vector<std::uint8_t> cut = Asking(1, MinCookiePayload);
  cut.pop_back();
  // The length field has to follow the cut, or the datagram would be malformed as well as too
  // short for a cookie.
  StoreLE32(cut.data() + 4, static_cast<std::uint32_t>(cut.size()));
  run.Sockets.QueueDatagram(cut, From("10.0.0.3", 40000));
  run.TakeWaiting();
  run.PassAt(2003);
  const std::vector<TSent> sent = Reports(run);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].To, "10.0.0.2:40000");
  EXPECT_EQ(sent[0].Report.Cookie, 6u);
  // The cookie sits where a send stamp would: it is not read as one.
  const TRxInterval interval = run.Report.Report();
  ASSERT_EQ(interval.Senders.size(), 3u);
  for (const TSenderFigures& s : interval.Senders) EXPECT_FALSE(s.JitterMs) << s.From;
}

TEST(RxReportingTest, AQuietStreamGetsItsEndReportOnce) {
  TRxRun run(Reporting());
  Send(run, 900, From("10.0.0.1", 40000), {1, 2, 3});
  CloseFirstInterval(run);
  Send(run, 1010, From("10.0.0.1", 40000), {4});
  // The limit is exact: one millisecond before ReportQuietMs nothing goes out, at ReportQuietMs
  // the end report does, and the pass 5 ms later must not repeat it.
  run.PassAt(1010 + ReportQuietMs - 1);
  EXPECT_TRUE(Reports(run).empty());
  run.PassAt(1010 + ReportQuietMs);
  run.PassAt(1010 + ReportQuietMs + 5);
  const std::vector<TSent> sent = Reports(run);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Report.Kind, TReportKind::StreamEnd);
  EXPECT_EQ(sent[0].Report.Total.Received, 4u);
  EXPECT_EQ(sent[0].Report.Number, 1u);
  // Between intervals: it gives the receiver's interval, so that a sender can tell its refresh.
  EXPECT_EQ(sent[0].Report.IntervalMs, 1000u);
}

// Being heard in two intervals is not enough; the numbers must also run on in order. 1, 2, 3 and
// then 4 establishes a stream in the other tests, while 1 then 2 is too short and 1, 3, 2, 5, 4
// keeps stepping back.
TEST(RxReportingTest, AStreamNotEstablishedGetsNoReport) {
  const struct {
    const char* What;
    std::initializer_list<std::uint32_t> First, Second;
  } cases[] = {
      {"all within one interval", {1, 2, 3, 4, 5}, {}},
      {"twice, over two intervals", {1}, {2}},
      {"out of order", {1, 3, 2}, {5, 4}},
  };
  for (const auto& c : cases) {
    TRxRun run(Reporting());
    Send(run, 900, From("10.0.0.1", 40000), c.First);
    CloseFirstInterval(run);
    Send(run, 1100, From("10.0.0.1", 40000), c.Second);
    // This pass and the next try both moments at which a report could go: when the stream falls
    // quiet and when the interval ends.
    run.PassAt(1100 + ReportQuietMs);
    run.PassAt(2003);
    EXPECT_EQ(run.Sockets.SendCount(), 0u) << c.What;
  }
}

TEST(RxReportingTest, NoReportGoesWhereASpoofedSourceWouldAimIt) {
  // A report goes to the source address that a datagram claims, and UDP does not prove that
  // address. These sources would send reports to many hosts, to none, or to a port where a
  // receiver listens.
  const struct {
    const char* What;
    TReceived From;
    bool LengthMatches;
    std::int32_t Port = TestPort;  // the receiver's own
  } cases[] = {
      {"a length field that is not the length", From("10.0.0.1", 1), false},
      {"the broadcast address", From("255.255.255.255", 40000), true},
      {"a multicast address", From("224.0.0.1", 40000), true},
      {"port 0", From("10.0.0.1", 0), true},
      {"no address", From("0.0.0.0", 40000), true},
      {"another receiver's test port", From("10.0.0.1", TestPort), true},
      {"the default test port, listening on another", From("10.0.0.1", TestPort), true, 5000},
      {"the receiver's own --port", From("10.0.0.1", 5000), true, 5000},
      {"the broadcast address of the receiver's subnet", From("10.0.0.255", 40000), true},
      {"the network address of the receiver's subnet", From("10.0.0.0", 40000), true},
      {"the broadcast address of another subnet of the host", From("192.168.7.63", 40000), true},
  };
  for (const auto& c : cases) {
    TRxConfig config = Reporting();
    config.Path.Port = c.Port;
    TRxRun run(config);
    run.Sockets.SetLocalNets({"10.0.0.2/24", "192.168.7.33/27", "127.0.0.1/8"});
    for (std::uint32_t n = 1; n <= 6; ++n) {
      std::vector<std::uint8_t> bytes = Asking(n, 64);
      // The length field was written for 64 bytes and is left alone, so the 100 bytes that arrive
      // contradict it.
      if (!c.LengthMatches) bytes.resize(100);
      // Numbers 1..3 in the first interval and 4..6 in the second would establish a stream, so the
      // silence must come from the source or the wrong length, not from too little traffic.
      run.Clock.Set(run.Start + (n <= 3 ? 900 : 1900));
      run.Sockets.QueueDatagram(bytes, c.From);
      run.TakeWaiting();
      if (n == 3) CloseFirstInterval(run);
    }
    run.PassAt(2003);
    run.PassAt(2003 + ReportQuietMs);
    EXPECT_EQ(run.Sockets.SendCount(), 0u) << c.What;
  }
  // A host of a /31 or /32 has neither address.
  TRxRun run(Reporting());
  run.Sockets.SetLocalNets({"10.0.0.2/31", "10.0.1.1/32"});
  Send(run, 900, From("10.0.0.3", 40000), {1, 2, 3});
  Send(run, 900, From("10.0.1.1", 40000), {1, 2, 3});
  CloseFirstInterval(run);
  Send(run, 1900, From("10.0.0.3", 40000), {4});
  Send(run, 1900, From("10.0.1.1", 40000), {4});
  run.PassAt(2003);
  EXPECT_EQ(Reports(run).size(), 2u);
}

TEST(RxReportingTest, NoSenderGetsMoreReportBytesThanItSent) {
  // 64-byte frames after the stream is established, a quiet spell after each round.
  const struct {
    std::uint32_t PerRound;
    bool Reported;
  } cases[] = {{3, false}, {4, true}, {8, true}, {40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.PerRound);
    TRxRun run(Reporting());
    Send(run, 900, From("10.0.0.1", 40000), {1, 2, 3}, MinCookiePayload);
    CloseFirstInterval(run);
    // Only payload sent after the first interval is counted here, which makes the limit stricter
    // than the sender's real total.
    std::uint64_t in = 0;
    std::uint32_t end = 1001;
    std::uint32_t n = 4;
    for (int round = 0; round < 20; ++round) {
      for (std::uint32_t i = 0; i < c.PerRound; ++i) {
        // The numbering runs on from round to round, so the stream stays in order, without a gap
        // or a restart.
        Send(run, end + 10, From("10.0.0.1", 40000), {n++}, MinCookiePayload);
        in += MinCookiePayload;
      }
      // Each round gives two chances for a report, at the quiet limit and at the interval's end
      // 1002 ms after the one before. Over 20 rounds, reports not tied to the bytes received would
      // outgrow them.
      run.PassAt(end + 10 + ReportQuietMs);
      end = end + 1002;
      run.PassAt(end);
    }
    const std::uint64_t out = Reports(run).size() * ReportSize;
    EXPECT_LE(out, in);
    // A receiver that never reported would also pass the check above, so reports are required
    // wherever the traffic is enough for them. Three datagrams a round are not.
    EXPECT_EQ(out > 0, c.Reported);
    if (c.Reported) {
      EXPECT_GE(Reports(run).size(), c.PerRound == 4 ? 9u : 20u);  // most rounds end reported
    }
  }
}

TEST(RxReportingTest, WithoutReportsTheReceiverSendsNothing) {
  // The default config leaves Report off. The datagrams carry a cookie and come from a stream that
  // would be established and then fall quiet, so a cookie alone must not bring an answer.
  TRxRun run;
  Send(run, 900, From("10.0.0.1", 40000), {1, 2, 3});
  CloseFirstInterval(run);
  Send(run, 1100, From("10.0.0.1", 40000), {4, 5});
  run.PassAt(1100 + ReportQuietMs);
  run.PassAt(2003);
  EXPECT_EQ(run.Sockets.SendCount(), 0u);
}

}  // namespace
}  // namespace quillmere
