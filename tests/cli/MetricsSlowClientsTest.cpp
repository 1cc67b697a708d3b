// SPDX-License-Identifier: MIT
// The metrics endpoint against slow and idle HTTP clients: scrapes are still answered in time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Scrape.h"
#include "metrics/Metrics.h"

namespace quillmere::cli {
namespace {

constexpr int Port = 19465;
constexpr int SlowClients = 50;

// Half of them connect and say nothing; the others send a request a byte at a time. Over IPv6
// too, where the page may come through a relay to the server on loopback.
TEST(MetricsSlowClients, EveryScrapeIsAnsweredWithinASecond) {
  if (std::getenv("QUILLMERE_SHARED_NET"))
    GTEST_SKIP() << "needs a network namespace of its own (root)";
  const struct {
    std::string Address;
    TSockAddress Server;
  } cases[] = {{"127.0.0.1:" + std::to_string(Port), test::Loopback(Port)},
               {"[::1]:" + std::to_string(Port), test::Loopback6(Port)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    std::string error;
    const auto metrics = TMetrics::Serve(c.Address, false, "", error);
    ASSERT_TRUE(metrics) << error;
    std::vector<int> clients;
    for (int i = 0; i < SlowClients; ++i) {
      const int fd = socket(c.Server.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ASSERT_GE(fd, 0);
      connect(fd, c.Server.Raw(), c.Server.Length());  // completes in the backlog
      clients.push_back(fd);
    }
    std::atomic<bool> done = false;
    std::thread dribble([&] {
      const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      for (std::size_t at = 0; !done; ++at) {
        for (std::size_t i = 1; i < clients.size(); i += 2) {
          const char byte = at < request.size() ? request[at] : 'x';
          send(clients[i], &byte, 1, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    for (int scrape = 0; scrape < 4; ++scrape) {
      std::this_thread::sleep_for(std::chrono::milliseconds(scrape == 0 ? 200 : 800));
      const auto start = std::chrono::steady_clock::now();
      const auto page = test::Scrape(c.Server);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(page.count("quillmere_rx_datagrams_total"), 1u) << "scrape " << scrape;
      EXPECT_LT(took.count(), 1.0) << "scrape " << scrape;
    }
    done = true;
    dribble.join();
    for (int fd : clients) close(fd);
  }
}

}  // namespace
}  // namespace quillmere::cli
