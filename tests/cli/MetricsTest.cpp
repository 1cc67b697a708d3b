// SPDX-License-Identifier: MIT
#include "metrics/Metrics.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "Run.h"
#include "Scrape.h"
#include "rx/SenderTable.h"
#include "wire/Datagram.h"

namespace quillmere::cli {
namespace {

class MetricsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUILLMERE_SHARED_NET"))
      GTEST_SKIP() << "needs a network namespace of its own (root)";
  }

  static constexpr int Port = 19464;
  const std::string Address = "127.0.0.1:" + std::to_string(Port);
};

// A transmitter's interval: count frames of size bytes over ms milliseconds.
TIntervalReport TxInterval(std::uint32_t count, std::uint32_t size, std::uint32_t ms,
                           std::uint32_t refused) {
  TIntervalReport r;
  r.Interval = 1;
  r.Ms = ms;
  r.Datagrams = count;
  r.FrameBytes = std::uint64_t{count} * size;
  r.PayloadBytes = std::uint64_t{count} * (size - FrameOverhead);
  r.Refused = refused;
  r.Rate = r.FrameMbps();
  return r;
}

TSenderFigures MetricsSender(const std::string& from, std::uint64_t received, std::uint64_t lost,
                             std::uint64_t late = 0, std::uint64_t duplicates = 0) {
  TSenderFigures f;
  f.From = from;
  f.Counts.Received = received;
  f.Counts.Datagrams = received + duplicates;
  f.Counts.Lost = lost;
  f.Counts.Late = late;
  f.Counts.Duplicates = duplicates;
  f.Established = true;
  f.Total = f.Counts;
  return f;
}

// A receiver's interval of frames of size bytes from the senders given.
TRxInterval RxInterval(std::uint32_t size, std::uint32_t ms, double loss, std::uint64_t queueDrops,
                       std::vector<TSenderFigures> senders) {
  TRxInterval r;
  r.Interval = 1;
  r.Ms = ms;
  for (const auto& f : senders) r.Datagrams += f.Counts.Datagrams;
  r.FrameBytes = r.Datagrams * size;
  r.PayloadBytes = r.Datagrams * (size - FrameOverhead);
  r.Loss = loss;
  r.QueueDrops = queueDrops;
  r.Senders = std::move(senders);
  r.Heard = true;
  return r;
}

TEST_F(MetricsServer, ReceiverTotalsAreTheSumOfItsIntervalsPerSenderToo) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, false, "2.0.0.2", error);
  ASSERT_TRUE(metrics) << error;

  // Counters exist from the start; the gauges only once an interval has given a figure.
  auto before = test::Scrape(Port);
  EXPECT_EQ(before.at("quillmere_rx_datagrams_total"), 0);
  EXPECT_EQ(before.at("quillmere_rx_queue_drops_total"), 0);
  EXPECT_EQ(before.at("quillmere_build_info{version=\"2.0.0.2\"}"), 1);
  EXPECT_EQ(before.count("quillmere_rx_rate_bits_per_second"), 0u);
  EXPECT_EQ(before.count("quillmere_rx_loss_ratio"), 0u);

  const std::string a = "10.0.0.1:40000", b = "10.0.0.2:40001";
  const struct {
    TRxInterval report;
    double rate;  // bits per second of the gauge
  } intervals[] = {
      {RxInterval(1518, 1001, 0.0, 0, {MetricsSender(a, 1000, 0)}), 1000 * 1518 * 8 / 1.001},
      {RxInterval(1518, 1001, 1.0, 7, {MetricsSender(a, 990, 10), MetricsSender(b, 500, 4, 3, 2)}),
       1492 * 1518 * 8 / 1.001},
      {RxInterval(1518, 1002, 100.0, 0, {}), 0.0},
      // Sixty seconds of the fastest small frames: the byte count stays exact.
      {RxInterval(54, 60001, 0.0, 0, {MetricsSender(b, 4000000, 0)}), 4000000 * 54 * 8 / 60.001},
  };
  for (const auto& i : intervals) {
    metrics->Record(i.report);
    const auto now = test::Scrape(Port);
    EXPECT_NEAR(now.at("quillmere_rx_rate_bits_per_second"), i.rate, i.rate * 1e-12);
    EXPECT_EQ(now.at("quillmere_rx_loss_ratio"), i.report.Loss / 100);
    EXPECT_EQ(now.at("quillmere_rx_senders_active"), i.report.Senders.size());
  }
  const auto after = test::Scrape(Port);
  const struct {
    std::string sample;
    double value;
  } totals[] = {
      {"quillmere_rx_datagrams_total", 1000 + 1492 + 4000000},
      {"quillmere_rx_bytes_total", (1000.0 + 1492) * 1518 + 4000000.0 * 54},
      {"quillmere_rx_lost_total", 14},
      {"quillmere_rx_late_total", 3},
      {"quillmere_rx_duplicates_total", 2},
      {"quillmere_rx_queue_drops_total", 7},
      {"quillmere_rx_sender_received_total{sender=\"" + a + "\"}", 1990},
      {"quillmere_rx_sender_lost_total{sender=\"" + a + "\"}", 10},
      {"quillmere_rx_sender_late_total{sender=\"" + a + "\"}", 0},
      {"quillmere_rx_sender_received_total{sender=\"" + b + "\"}", 4000500},
      {"quillmere_rx_sender_lost_total{sender=\"" + b + "\"}", 4},
      {"quillmere_rx_sender_late_total{sender=\"" + b + "\"}", 3},
      {"quillmere_rx_sender_duplicates_total{sender=\"" + b + "\"}", 2},
  };
  for (const auto& t : totals) {
    ASSERT_EQ(after.count(t.sample), 1u) << t.sample;
    EXPECT_EQ(after.at(t.sample), t.value) << t.sample;
  }
  EXPECT_EQ(after.count("quillmere_tx_datagrams_total"), 0u);
}

TEST_F(MetricsServer, AnIdleReceiverHasNoLossUntilASenderIsHeard) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, false, "2.0.0.2", error);
  ASSERT_TRUE(metrics) << error;
  TRxInterval idle = RxInterval(1518, 1001, 100.0, 0, {});
  idle.Heard = false;
  metrics->Record(idle);
  auto now = test::Scrape(Port);
  EXPECT_EQ(now.count("quillmere_rx_loss_ratio"), 0u);
  EXPECT_EQ(now.at("quillmere_rx_senders_active"), 0);
  EXPECT_EQ(now.at("quillmere_rx_rate_bits_per_second"), 0);
  metrics->Record(RxInterval(1518, 1001, 0.0, 0, {MetricsSender("10.0.0.1:40000", 1000, 0)}));
  now = test::Scrape(Port);
  EXPECT_EQ(now.at("quillmere_rx_loss_ratio"), 0);
  EXPECT_EQ(now.at("quillmere_rx_senders_active"), 1);
  // An outage after that: the loss is the window's 100 % and nobody is active.
  metrics->Record(RxInterval(1518, 1001, 100.0, 0, {}));
  now = test::Scrape(Port);
  EXPECT_EQ(now.at("quillmere_rx_loss_ratio"), 1);
  EXPECT_EQ(now.at("quillmere_rx_senders_active"), 0);
}

// A flood from many source ports: labelled series for the first MaxSenders only, the totals
// for all of them.
TEST_F(MetricsServer, SenderSeriesAreBounded) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, false, "", error);
  ASSERT_TRUE(metrics) << error;
  std::vector<TSenderFigures> many;
  for (std::size_t i = 0; i < MaxSenders + 10; ++i)
    many.push_back(MetricsSender("10.0.0.1:" + std::to_string(1024 + i), 1, 0));
  metrics->Record(RxInterval(64, 1001, 0.0, 0, many));
  metrics->Record(RxInterval(64, 1001, 0.0, 0, many));
  const auto page = test::Scrape(Port);
  EXPECT_EQ(page.at("quillmere_rx_datagrams_total"), 2.0 * many.size());
  std::size_t labelled = 0;
  for (const auto& [sample, value] : page) {
    if (sample.rfind("quillmere_rx_sender_received_total{", 0) != 0) continue;
    ++labelled;
    EXPECT_EQ(value, 2) << sample;
  }
  EXPECT_EQ(labelled, MaxSenders);
}

// A flood of sources seen once or twice has no series of its own; a sender forgotten by the
// receiver loses its series.
TEST_F(MetricsServer, SenderSeriesAreForEstablishedSendersUntilTheyAreForgotten) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, false, "", error);
  ASSERT_TRUE(metrics) << error;
  std::vector<TSenderFigures> senders = {MetricsSender("10.0.0.1:40000", 20, 0)};
  for (int port = 1; port <= 100; ++port) {
    senders.push_back(MetricsSender("10.9.9.9:" + std::to_string(port), 1, 0));
    senders.back().Established = false;
  }
  metrics->Record(RxInterval(64, 1001, 0.0, 0, senders));
  auto page = test::Scrape(Port);
  EXPECT_EQ(page.at("quillmere_rx_datagrams_total"), 120);
  EXPECT_EQ(page.at(R"(quillmere_rx_sender_received_total{sender="10.0.0.1:40000"})"), 20);
  EXPECT_EQ(page.count(R"(quillmere_rx_sender_received_total{sender="10.9.9.9:1"})"), 0u);
  // Established in its second interval: its series starts with all it counted.
  senders = {MetricsSender("10.0.0.2:40000", 5, 0)};
  senders[0].Total.Received = 12;
  metrics->Record(RxInterval(64, 1001, 0.0, 0, senders));
  page = test::Scrape(Port);
  EXPECT_EQ(page.at(R"(quillmere_rx_sender_received_total{sender="10.0.0.2:40000"})"), 12);
  TRxInterval gone = RxInterval(64, 1001, 0.0, 0, {});
  gone.Dropped = {"10.0.0.1:40000"};
  metrics->Record(gone);
  page = test::Scrape(Port);
  for (const auto& [sample, value] : page)
    EXPECT_EQ(sample.find("sender=\"10.0.0.1:40000\""), std::string::npos) << sample;
}

TEST_F(MetricsServer, TransmitterCountsWhatTheSocketTookAndRefused) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, true, "", error);
  ASSERT_TRUE(metrics) << error;
  metrics->Record(TxInterval(1000, 64, 1001, 3));
  metrics->Record(TxInterval(0, 64, 1001, 0));
  const auto now = test::Scrape(Port);
  EXPECT_EQ(now.at("quillmere_tx_datagrams_total"), 1000);
  EXPECT_EQ(now.at("quillmere_tx_bytes_total"), 64000);
  EXPECT_EQ(now.at("quillmere_tx_refused_total"), 3);
  EXPECT_EQ(now.at("quillmere_tx_rate_bits_per_second"), 0);
  EXPECT_EQ(now.at("quillmere_build_info{version=\"\"}"), 1);
  for (const char* name : {"quillmere_tx_lost_total", "quillmere_tx_loss_ratio",
                           "quillmere_tx_queue_drops_total", "quillmere_rx_datagrams_total"})
    EXPECT_EQ(now.count(name), 0u) << name;
}

TEST_F(MetricsServer, AnAddressThatCannotBeBoundSaysWhy) {
  std::string error;
  const auto first = TMetrics::Serve(Address, false, "", error);
  ASSERT_TRUE(first) << error;
  const struct {
    std::string address;
    std::string error;
  } cases[] = {
      {Address, "cannot serve metrics on " + Address + ": Address already in use"},
      // Not an address of this host (documentation range); binding sends nothing.
      {"192.0.2.1:9464", "cannot serve metrics on 192.0.2.1:9464: Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(TMetrics::Serve(c.address, false, "", why));
    EXPECT_EQ(why, c.error);
  }
  // The first server still answers.
  EXPECT_EQ(test::Scrape(Port).at("quillmere_rx_datagrams_total"), 0);
}

// IPv6 as IPv4: [::1] answers there, [::] on both families; an address in use says so.
TEST_F(MetricsServer, AnIPv6AddressIsServedAndTheUnspecifiedOneTakesBothFamilies) {
  std::string error;
  const auto one = TMetrics::Serve("[::1]:" + std::to_string(Port), false, "", error);
  ASSERT_TRUE(one) << error;
  EXPECT_EQ(test::Scrape(test::Loopback6(Port)).at("quillmere_rx_datagrams_total"), 0);
  std::string why;
  EXPECT_FALSE(TMetrics::Serve("[::1]:" + std::to_string(Port), false, "", why));
  EXPECT_EQ(why,
            "cannot serve metrics on [::1]:" + std::to_string(Port) + ": Address already in use");
  const auto both = TMetrics::Serve("[::]:" + std::to_string(Port + 1), true, "", error);
  ASSERT_TRUE(both) << error;
  both->Record(TxInterval(1000, 1518, 1000, 0));
  EXPECT_EQ(test::Scrape(test::Loopback6(Port + 1)).at("quillmere_tx_datagrams_total"), 1000);
  EXPECT_EQ(test::Scrape(Port + 1).at("quillmere_tx_datagrams_total"), 1000);
}

// A metrics address that cannot be bound ends the run before its worker starts: one line, exit
// 1, and not one datagram on the test port.
TEST_F(MetricsServer, AnAddressInUseEndsTheRunBeforeAnythingIsSent) {
  std::string error;
  const auto taken = TMetrics::Serve(Address, false, "", error);
  ASSERT_TRUE(taken) << error;
  const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const sockaddr_in testPort = test::Loopback(1500);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&testPort), sizeof testPort), 0);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tx", "--dest", "127.0.0.1", "--duration", "1", "--metrics",
                                 Address},
        {"rx", "--local", "127.0.0.2", "--duration", "1", "--metrics", Address}}) {
    std::ostringstream out, err;
    EXPECT_EQ(quillmere::cli::Run(args, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "quillmere-cli: cannot serve metrics on " + Address + ": Address already in use\n");
  }
  char datagram[64];
  EXPECT_LT(recv(listener, datagram, sizeof datagram, MSG_DONTWAIT), 0);
  close(listener);
}

}  // namespace
}  // namespace quillmere::cli
