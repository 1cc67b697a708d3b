// SPDX-License-Identifier: MIT
// The figures that a run prints and serves come from the intervals' counts: several streams
// and several senders at once, on loopback, scraped while they run.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RunCli.h"
#include "Scrape.h"

namespace quillmere::cli {
namespace {

using test::Lines;
using test::RunCli;
using test::TOutcome;

constexpr int TxPort = 19465, RxPort = 19466;

bool Answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = test::Loopback(port);
  const bool up = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return up;
}

// Every interval line's rate is its frames' bits over its ms, to the last digits.
void ExpectRatesFromCounts(const std::string& out, const char* mode) {
  const std::regex line(std::string(R"(\{"mode":")") + mode +
                        R"(","interval":[0-9]+,"ms":([0-9]+),"datagrams":([0-9]+),)"
                        R"("rate_mbps":([^,]+),.*)");
  int intervals = 0;
  for (const std::string& l : Lines(out)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    ++intervals;
    const double ms = std::max(1.0, std::stod(m[1]));
    const double expected = std::stod(m[2]) * 1518 * 8 / (ms * 1000);
    EXPECT_NEAR(std::stod(m[3]), expected, expected * 1e-9) << l;
  }
  EXPECT_GE(intervals, 2) << out;
}

// Scrapes the servers on these ports every 50 ms for `ms`, whenever they answer: the bytes
// counted are datagrams x 1518 at every scrape. How many scrapes that made.
int ScrapeWhileRunning(const std::vector<std::pair<int, std::string>>& servers, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int scrapes = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& [port, side] : servers) {
      if (!Answers(port)) continue;
      const auto page = test::Scrape(port);
      const std::string p = "quillmere_" + side + "_";
      if (!page.count(p + "bytes_total")) continue;  // the run ended under the scrape
      EXPECT_EQ(page.at(p + "bytes_total"), page.at(p + "datagrams_total") * 1518) << side;
      ++scrapes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return scrapes;
}

// On the fakes: the four streams share a clock that every sleep moves on, so their intervals
// differ in length, as on a loaded machine.
TEST(CliCounts, StreamsOfDifferentIntervalLengthsAddTheirCounts) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  test::TFakeRun fake;
  TOutcome tx;
  std::thread transmitter([&] {
    tx = RunCli({"tx", "--dest", "127.0.0.1", "--streams", "4", "--rate", "4000", "--duration", "1",
                 "--json", "--metrics", "127.0.0.1:" + std::to_string(TxPort)},
                fake.Env);
  });
  const int scrapes = ScrapeWhileRunning({{TxPort, "tx"}}, 900);
  transmitter.join();
  EXPECT_EQ(tx.Code, 0) << tx.Err;
  EXPECT_GT(scrapes, 5);
  ExpectRatesFromCounts(tx.Out, "tx");
}

// On loopback: four streams are four senders to the receiver; which one starts first does not
// matter.
TEST(CliCounts, ReceiverOfSeveralSendersAddsTheirCounts) {
  if (test::SharedNet()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  TOutcome rx, tx;
  std::thread receiver([&] {
    rx = RunCli({"rx", "--local", "127.0.0.1", "--duration", "3", "--json", "--metrics",
                 "127.0.0.1:" + std::to_string(RxPort)});
  });
  std::thread transmitter([&] {
    tx = RunCli({"tx", "--dest", "127.0.0.1", "--streams", "4", "--rate", "4000", "--duration", "3",
                 "--json", "--metrics", "127.0.0.1:" + std::to_string(TxPort)});
  });
  const int scrapes = ScrapeWhileRunning({{TxPort, "tx"}, {RxPort, "rx"}}, 2500);
  transmitter.join();
  receiver.join();
  EXPECT_EQ(tx.Code, 0) << tx.Err;
  EXPECT_EQ(rx.Code, 0) << rx.Err;
  EXPECT_GT(scrapes, 20);
  ExpectRatesFromCounts(tx.Out, "tx");
  ExpectRatesFromCounts(rx.Out, "rx");
  EXPECT_NE(rx.Out.find(R"("malformed":0,"senders":[{)"), std::string::npos) << rx.Out;
}

}  // namespace
}  // namespace quillmere::cli
