// SPDX-License-Identifier: MIT
#include "DisplayText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NumberFormat.h"

namespace quillmere {
namespace {

TEST(FormatFixed, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double Value;
    int Precision, Decimals;
    const char* Text;
  } cases[] = {
      {95.123456, 6, 4, "95.1235"},
      {123.456789, 6, 4, "123.4570"},
      {1234.56789, 6, 4, "1234.5700"},
      {0, 6, 4, "0.0000"},
      {-0.0, 6, 4, "0.0000"},
      {0.00432, 6, 4, "0.0043"},
      {1234567, 6, 4, "1.23457E6"},
      {100, 5, 2, "100.00"},
      {12.3456, 5, 2, "12.35"},
      {0.004, 5, 2, "0.00"},
      {429496729.5, 5, 2, "4.295E8"},
      // Halves go away from zero, also for negative values; 0.125 and 2.5 are exact halves.
      {0.125, 5, 2, "0.13"},
      {-0.125, 5, 2, "-0.13"},
      {2.5, 1, 0, "3"},
      {-12.3456, 6, 4, "-12.3456"},
      // Just below a half stays down: 1.005 is 1.00499999999999989... as a double.
      {1.005, 5, 2, "1.00"},
      // A value that rounds to nothing has no sign; one that rounds up to the last decimal does.
      {-0.004, 5, 2, "0.00"},
      {0.005, 5, 2, "0.01"},
      {-0.00005, 6, 4, "-0.0001"},
      // Carries ripple into a new digit, and into the scientific form past the precision.
      {99.996, 5, 2, "100.00"},
      {999999.99999, 6, 4, "1E6"},
      {999999.4, 6, 4, "999999.0000"},
      {100000, 5, 2, "1E5"},
      {121.44, 6, 4, "121.4400"},
      {1e300, 6, 4, "1E300"},
      {std::numeric_limits<double>::denorm_min(), 6, 4, "0.0000"},
      {inf, 6, 4, "INF"},
      {-inf, 6, 4, "-INF"},
      {std::nan(""), 6, 4, "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixed(c.Value, c.Precision, c.Decimals, "."), c.Text)
        << c.Value << " P" << c.Precision << " D" << c.Decimals;
  }
}

TEST(FormatFixed, UsesTheGivenSeparator) {
  EXPECT_EQ(FormatFixed(95.123456, 6, 4, ","), "95,1235");
  EXPECT_EQ(FormatFixed(1234567, 6, 4, ","), "1,23457E6");
  EXPECT_EQ(FormatFixed(1.5, 5, 2, "\u066B"), "1\u066B50");
}

TEST(TwoDigits, SecondAndThirdCharactersOfNPlus100) {
  const struct {
    std::int32_t N;
    const char* Text;
  } cases[] = {{0, "00"},   {5, "05"},   {59, "59"},  {99, "99"},  {100, "00"},
               {123, "23"}, {899, "99"}, {900, "00"}, {950, "05"}, {-1, "9"}};
  for (const auto& c : cases) EXPECT_EQ(TwoDigits(c.N), c.Text) << c.N;
}

TEST(ElapsedText, MinutesAndSeconds) {
  const struct {
    std::int32_t Seconds;
    const char* Text;
  } cases[] = {{0, "00:00"},     {75, "01:15"},
               {3599, "59:59"},  {5999, "99:59"},
               {6000, "00:00"},  {7380, "23:00"},
               {57000, "05:00"}, {std::numeric_limits<std::int32_t>::max(), "57:07"}};
  for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.Seconds), c.Text) << c.Seconds;
}

TEST(StatusText, TransmitAndReceiveLines) {
  EXPECT_EQ(TxStatusText(12.144, "."), "12.1440 Mb/s");
  EXPECT_EQ(TxStatusText(0.0, "."), "0.0000 Mb/s");
  EXPECT_EQ(RxStatusText(9.5622, 1.23, "."), "9.5622 Mb/s   1.23 %  Error");
  EXPECT_EQ(RxStatusText(0.0, 100.0, "."), "0.0000 Mb/s   100.00 %  Error");
  EXPECT_EQ(RxStatusText(95.123456, 0.5, ","), "95,1235 Mb/s   0,50 %  Error");
  EXPECT_EQ(RxStatusText(1.0, 100000.0, "."), "1.0000 Mb/s   1E5 %  Error");
}

TEST(OfferedLoadText, Table) {
  const struct {
    std::int32_t Size, Rate;
    const char* Text;
  } cases[] = {
      {1518, 0, "Maxiumn Tx Rate"},
      {1518, 10000, "121.4400 Mb/s"},
      {1518, 10, "0.1214 Mb/s"},
      {54, 10, "0.0043 Mb/s"},
      {1000, 1000, "8.0000 Mb/s"},
      // Typed beyond the range: 32 bits would overflow here, 64 bits do not.
      {1518, 99999, "1214.3900 Mb/s"},
      {99999, 99999, "79998.4000 Mb/s"},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
       "3.68935E13 Mb/s"},
      {1518, -10, "-0.1214 Mb/s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OfferedLoadText(c.Size, c.Rate, "."), c.Text) << c.Size << " x " << c.Rate;
}

}  // namespace
}  // namespace quillmere
