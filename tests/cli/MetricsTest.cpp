#include "Metrics.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "Run.h"

#include "Scrape.h"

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

// An interval as the workers publish it: count frames of size bytes over ms milliseconds,
// received of a numbered span of expected.
TIntervalReport Interval(std::uint64_t n, std::uint32_t count, std::uint32_t size, std::uint32_t ms,
                         std::uint32_t expected) {
  TIntervalReport r;
  r.Interval = n;
  r.Ms = ms;
  r.Datagrams = count;
  r.Rate = static_cast<double>(static_cast<long double>(std::uint64_t{count} * size * 8u) /
                               (static_cast<long double>(ms) * 1000.0L));
  r.Loss = count == 0 ? 100.0 : 100.0 * (expected - count) / expected;
  return r;
}

TEST_F(MetricsServer, ReceiverTotalsAreTheSumOfItsIntervals) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, false, "2.0.0.2", error);
  ASSERT_TRUE(metrics) << error;

  // Counters exist from the start; the gauges only once an interval has given a figure.
  auto before = test::Scrape(Port);
  EXPECT_EQ(before.at("quillmere_rx_datagrams_total"), 0);
  EXPECT_EQ(before.at("quillmere_build_info{version=\"2.0.0.2\"}"), 1);
  EXPECT_EQ(before.count("quillmere_rx_rate_bits_per_second"), 0u);
  EXPECT_EQ(before.count("quillmere_rx_loss_ratio"), 0u);

  const struct {
    TIntervalReport report;
    double rate;  // bits per second of the gauge
    double loss;  // ratio
  } intervals[] = {
      {Interval(1, 1000, 1518, 1001, 1000), 1000 * 1518 * 8 / 1.001, 0.0},
      {Interval(2, 990, 1518, 1001, 1000), 990 * 1518 * 8 / 1.001, 0.01},
      {Interval(3, 0, 1518, 1002, 0), 0.0, 1.0},
      // Sixty seconds of the fastest small frames: the byte count stays exact.
      {Interval(4, 4000000, 54, 60001, 4000007), 4000000 * 54 * 8 / 60.001, 7 / 4000007.0},
  };
  for (const auto& i : intervals) {
    metrics->Record(i.report);
    const auto now = test::Scrape(Port);
    EXPECT_NEAR(now.at("quillmere_rx_rate_bits_per_second"), i.rate, i.rate * 1e-12);
    EXPECT_NEAR(now.at("quillmere_rx_loss_ratio"), i.loss, 1e-12);
  }
  const auto after = test::Scrape(Port);
  EXPECT_EQ(after.at("quillmere_rx_datagrams_total"), 1000 + 990 + 4000000);
  EXPECT_EQ(after.at("quillmere_rx_bytes_total"), (1000.0 + 990) * 1518 + 4000000.0 * 54);
  EXPECT_EQ(after.at("quillmere_rx_lost_total"), 10 + 7);
  EXPECT_EQ(after.count("quillmere_tx_datagrams_total"), 0u);
}

TEST_F(MetricsServer, TransmitterHasNoLossSeries) {
  std::string error;
  const auto metrics = TMetrics::Serve(Address, true, "", error);
  ASSERT_TRUE(metrics) << error;
  metrics->Record(Interval(1, 1000, 64, 1001, 0));
  const auto now = test::Scrape(Port);
  EXPECT_EQ(now.at("quillmere_tx_datagrams_total"), 1000);
  EXPECT_EQ(now.at("quillmere_tx_bytes_total"), 64000);
  EXPECT_NEAR(now.at("quillmere_tx_rate_bits_per_second"), 64000 * 8 / 1.001, 1e-6);
  EXPECT_EQ(now.at("quillmere_build_info{version=\"\"}"), 1);
  for (const char* name :
       {"quillmere_tx_lost_total", "quillmere_tx_loss_ratio", "quillmere_rx_datagrams_total"})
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
