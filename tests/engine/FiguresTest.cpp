// SPDX-License-Identifier: MIT
#include "Figures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "IntervalCounts.h"
#include "sock/SockApi.h"

namespace quillmere {
namespace {

TEST(FiguresTest, StartWithNoIntervalAndTheFirstValues) {
  const TPublishedFigures rx(100.0);
  const TIntervalReport r = rx.Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{0u, 0u, 0u}));
  EXPECT_EQ(r.Rate, 0.0);
  EXPECT_EQ(r.Loss, 100.0);
  EXPECT_EQ(rx.Intervals(), 0u);
  EXPECT_EQ(TPublishedFigures(0.0).Loss(), 0.0);
}

TEST(FiguresTest, EachPublicationIsOneInterval) {
  TPublishedFigures figures(100.0);
  figures.Publish({1016, 800, 800 * 1518, 800 * 1472}, 1.2346);
  figures.Publish({1001, 0, 0, 0}, 100.0);
  const TIntervalReport r = figures.Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{2u, 1001u, 0u}));
  EXPECT_EQ(r.Rate, 0.0);
  EXPECT_EQ(r.Loss, 100.0);
  EXPECT_EQ(figures.Intervals(), 2u);
}

TEST(FiguresTest, AReportIsOneWholeIntervalWhileTheWorkerPublishes) {
  // Publication k carries k in every figure (k * k * 125 frame bytes in k ms are k Mb/s), so a
  // report mixing two publications shows up.
  TPublishedFigures figures(0.0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (std::uint32_t k = 1; !done.load() && std::chrono::steady_clock::now() < end; ++k) {
      figures.Publish({k, k, std::uint64_t{k} * k * 125, k}, k);
    }
    done.store(true);
  });
  std::uint64_t reports = 0;
  std::uint64_t previous = 0;
  bool consistent = true;
  while (!done.load() && consistent) {
    const TIntervalReport r = figures.Report();
    consistent = r.Interval >= previous && r.Rate == static_cast<double>(r.Interval) &&
                 r.Loss == r.Rate && r.Datagrams == r.Interval && r.Ms == r.Interval &&
                 r.PayloadBytes == r.Interval;
    EXPECT_TRUE(consistent) << "interval " << r.Interval << ": rate " << r.Rate << ", loss "
                            << r.Loss << ", datagrams " << r.Datagrams << ", ms " << r.Ms;
    previous = r.Interval;
    ++reports;
  }
  done.store(true);
  writer.join();
  EXPECT_GT(reports, 0u);
  EXPECT_GT(figures.Intervals(), 0u);
}

// Nobody received a run whose every ICMP error said port unreachable, to its end.
TEST(FiguresTest, NobodyReceivedWhereEveryIcmpErrorSaidPortUnreachableToTheEnd) {
  const std::uint32_t port = 1u << static_cast<unsigned>(TUnreachable::Port);
  const std::uint32_t host = 1u << static_cast<unsigned>(TUnreachable::Host);
  const struct {
    const char* what;
    std::vector<std::uint64_t> unreachable;  // each second's errors
    std::uint32_t seen;
    bool nobody;
  } cases[] = {
      {"port unreachable each second", {1, 1, 1, 1}, port, true},
      {"the kernel's one a second, one interval without", {6, 0, 1, 0}, port, true},
      {"none came back", {0, 0, 0}, 0, false},
      {"a receiver started: they stopped", {1, 1, 0, 0, 0}, port, false},
      {"host unreachable too", {1, 1, 1}, port | host, false},
  };
  for (const auto& c : cases) {
    TTxTotals t;
    for (const std::uint64_t errors : c.unreachable) {
      TIntervalReport second;
      second.Ms = 1000;
      second.Unreachable = errors;
      t.Add(second);
    }
    t.UnreachableSeen = c.seen;
    EXPECT_EQ(t.NobodyReceived(), c.nobody) << c.what;
  }
}

}  // namespace
}  // namespace quillmere
