// SPDX-License-Identifier: MIT
#include "output/IntervalLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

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

}  // namespace
}  // namespace quillmere::cli
