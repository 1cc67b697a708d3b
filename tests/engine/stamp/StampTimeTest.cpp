// SPDX-License-Identifier: MIT
#include "stamp/StampTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace quillmere::stamp {
namespace {

constexpr std::int64_t Billion = 1000000000;

TEST(StampTimeTest, NtpStampsReadBackToTheNanosecond) {
  const struct {
    std::int64_t UnixNs;
    std::uint64_t Ntp;  // 0: not checked, only the round trip
  } cases[] = {
      {0, std::uint64_t{2208988800} << 32},  // 1970
      {Billion / 2, std::uint64_t{2208988800} << 32 | 0x80000000u},
      {1, std::uint64_t{2208988800} << 32 | 4},  // 1 ns = 4.29 units, truncated
      {1798848000 * Billion + 999999999, 0},     // 2027, the last nanosecond of a second
      // 2036-02-07 06:28:16 UTC: NTP seconds wrap to 0 (era 1).
      {2085978496 * Billion, 0},
      {2085978496 * Billion + 123456789, std::uint64_t{0} << 32 | 0x1F9ADD37u},
      {4000000000 * Billion + 7, 0},  // 2096, still read in era 1
  };
  for (const auto& c : cases) {
    const std::uint64_t ntp = ToNtp(c.UnixNs);
    if (c.Ntp != 0) {
      EXPECT_EQ(ntp, c.Ntp) << c.UnixNs;
    }
    EXPECT_EQ(FromNtp(ntp), c.UnixNs) << c.UnixNs;
  }
}

TEST(StampTimeTest, PtpStampsCountTaiSecondsAndNanoseconds) {
  const std::int64_t t = 1798848000 * Billion + 250;
  EXPECT_EQ(ToPtp(t, 37), std::uint64_t{1798848037} << 32 | 250u);
  EXPECT_EQ(FromPtp(ToPtp(t, 37), 37), t);
  EXPECT_EQ(FromPtp(ToPtp(t, 0), 0), t);
  EXPECT_EQ(FromStamp(TStampFormat::Ptp, ToStamp(TStampFormat::Ptp, t, 37), 37), t);
  EXPECT_EQ(FromStamp(TStampFormat::Ntp, ToStamp(TStampFormat::Ntp, t, 37), 37), t);
}

TEST(StampTimeTest, ErrorEstimateCoversTheClocksErrorWithTheSmallestScale) {
  const struct {
    bool Synced;
    double Seconds;
    TStampFormat Format;
    std::uint16_t Field;
  } cases[] = {
      // 2^-32 s units: 0 and tiny errors still give Multiplier 1 (never 0).
      {true, 0, TStampFormat::Ntp, 0x8001},
      {false, 0, TStampFormat::Ntp, 0x0001},
      {true, 0, TStampFormat::Ptp, 0xC001},
      // 1 us = 4294.97 units: scale 5 (32 units) needs 135 of them.
      {true, 1e-6, TStampFormat::Ntp, 0x8500 | 135},
      // 1 ms: 4294967.3 units, scale 15 (32768) x 132.
      {true, 1e-3, TStampFormat::Ntp, 0x8F00 | 132},
      // 16 s unsynchronised (the kernel's maximum error): 2^36 units, scale 29 x 128.
      {false, 16, TStampFormat::Ntp, 0x1D00 | 128},
      {false, 16, TStampFormat::Ptp, 0x4000 | 0x1D00 | 128},
      // More than 255 x 2^31 s: the field's largest value.
      {false, 1e30, TStampFormat::Ntp, 0x3FFF},
  };
  for (const auto& c : cases) {
    TClockState clock;
    clock.Synchronised = c.Synced;
    clock.ErrorSeconds = c.Seconds;
    const std::uint16_t field = ErrorEstimate(clock, c.Format);
    EXPECT_EQ(field, c.Field) << std::hex << field << " for " << c.Seconds << " s";
    const TErrorReading r = ReadErrorEstimate(field);
    EXPECT_EQ(r.Synchronised, c.Synced);
    EXPECT_EQ(r.Format, c.Format);
    if (c.Seconds < 1e9) {
      EXPECT_GE(r.Seconds, c.Seconds) << c.Seconds;
      // The smallest scale: one step less of the multiplier would not cover it.
      EXPECT_LT(r.Seconds * (1 - 1.0 / (field & 0xFF)), std::max(c.Seconds, 1e-12)) << c.Seconds;
    }
  }
}

TEST(StampTimeTest, TheSystemClockStateIsReadable) {
  const TClockState clock = ReadClockState();
  EXPECT_GE(clock.ErrorSeconds, 0);
  EXPECT_LE(clock.ErrorSeconds, 16.1);
}

}  // namespace
}  // namespace quillmere::stamp
