// SPDX-License-Identifier: MIT
// The 64-bit timestamps of STAMP and the Error Estimate beside them (RFC 8762 4.2.1, after
// RFC 4656 4.1.2 and RFC 8186 2.3). Times inside the engine are nanoseconds of CLOCK_REALTIME
// (since 1970, UTC), the clock of the kernel's packet stamps.
#pragma once

#include <cstdint>

#include "WallClock.h"

namespace quillmere::stamp {

enum class TStampFormat {
  Ntp,  // 32-bit seconds since 1900, 32-bit binary fraction (Z bit 0)
  Ptp,  // PTPv2 truncated: 32-bit seconds of TAI since 1970, 32-bit nanoseconds (Z bit 1)
};

// NTP seconds wrap in 2036: a count with its top bit clear is read as the next era (RFC 4330's
// rule), so that stamps from 1968 to 2104 read back.
std::uint64_t ToNtp(std::int64_t unixNs);
std::int64_t FromNtp(std::uint64_t ntp);

// taiOffset: TAI - UTC in seconds (37 since 2017), 0 where the system does not keep it.
std::uint64_t ToPtp(std::int64_t unixNs, std::int32_t taiOffset);
std::int64_t FromPtp(std::uint64_t ptp, std::int32_t taiOffset);

std::uint64_t ToStamp(TStampFormat format, std::int64_t unixNs, std::int32_t taiOffset);
std::int64_t FromStamp(TStampFormat format, std::uint64_t stamp, std::int32_t taiOffset);

// S (top bit) only for a synchronised clock, Z the format, then Scale (6 bits) and Multiplier
// (8 bits, never 0) for the smallest error of the form Multiplier * 2^(Scale - 32) s that is not
// below the clock's; errors beyond what the field holds give its largest value.
std::uint16_t ErrorEstimate(const TClockState& clock, TStampFormat format);

struct TErrorReading {
  bool Synchronised = false;
  TStampFormat Format = TStampFormat::Ntp;
  double Seconds = 0;
};
TErrorReading ReadErrorEstimate(std::uint16_t field);

}  // namespace quillmere::stamp
