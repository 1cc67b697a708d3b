// SPDX-License-Identifier: MIT
#include "output/IntervalLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sock/SockApi.h"

namespace quillmere::cli {
namespace {

// The text line: the end of the interval in seconds, then the window's status line with a
// point as separator, whatever the figures.
TEST(IntervalLine, TextLineIsTheEndTimeAndTheStatusLine) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    bool Rx;
    double Rate;
    double Loss;
    std::uint64_t ElapsedMs;
    const char* Line;
  } cases[] = {
      {false, 12.144, 0, 1001, "1.001 12.1440 Mb/s\n"},
      {false, 0, 0, 0, "0.000 0.0000 Mb/s\n"},
      {false, 1234567.8, 0, 60000, "60.000 1.23457E6 Mb/s\n"},
      {false, inf, 0, 1500, "1.500 INF Mb/s\n"},
      {true, 9.56224, 1.234, 2002, "2.002 9.5622 Mb/s   1.23 %  Error\n"},
      {true, 0, 100, 1000, "1.000 0.0000 Mb/s   100.00 %  Error\n"},
      {true, 0.00005, 0.005, 1000, "1.000 0.0001 Mb/s   0.01 %  Error\n"},
  };
  for (const auto& c : cases) {
    TIntervalReport report;
    report.Interval = 1;
    report.Rate = c.Rate;
    report.Loss = c.Loss;
    const std::string line = c.Rx ? IntervalText(true, report, c.ElapsedMs) + "\n"
                                  : IntervalLine(false, report, c.ElapsedMs);
    EXPECT_EQ(line, c.Line) << c.Rate;
  }
}

// The summary beside the frames' Mb/s gives the payload's, iperf3's figure for the same run:
// 1000 frames of 1518 bytes (1472 of payload) a second.
TEST(IntervalLine, TxSummarySaysThePayloadRateBesideTheFrames) {
  TTxTotals t;
  TIntervalReport second;
  second.Ms = 1000;
  second.Datagrams = 1000;
  second.FrameBytes = 1000 * 1518;
  second.PayloadBytes = 1000 * 1472;
  t.AskedFps = 1000;
  t.Add(second);
  t.Add(second);
  EXPECT_EQ(TxSummaryLine(false, t),
            "--- tx summary: 2.000 s, 2000 datagrams, 0 refused, 1000.0 fps of 1000 asked, "
            "12.1440 Mb/s (payload 11.7760 Mb/s), path single\n");
  const std::string json = TxSummaryLine(true, t);
  EXPECT_NE(json.find(R"("rate_mbps":12.144,"payload_mbps":11.776,"path":"single")"),
            std::string::npos)
      << json;
  // A port nobody listens on, to the run's end: said in words, and in the JSON.
  second.Unreachable = 1;
  t.Add(second);
  t.UnreachableSeen = 1u << static_cast<unsigned>(TUnreachable::Port);
  EXPECT_TRUE(TxSummaryLine(false, t).ends_with(
      ", 1 unreachable; nobody received this: every ICMP error said port unreachable, to the "
      "end\n"))
      << TxSummaryLine(false, t);
  EXPECT_NE(TxSummaryLine(true, t).find(R"("unreachable":1,"nobody_received":true,)"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmere::cli
