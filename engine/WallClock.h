// SPDX-License-Identifier: MIT
// The wall clocks of send stamps that a receiver compares with its own: which one this host
// stamps, and the tag by which a receiver knows that the sender shares its clocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Settings.h"

namespace quillmere {

// What the kernel's clock discipline says of CLOCK_REALTIME (adjtimex).
struct TClockState {
  bool Synchronised = false;  // a discipline (NTP, PTP) keeps it to UTC
  double ErrorSeconds = 0;    // estimated error when synchronised, the maximum error else
  std::int32_t TaiOffset = 0;
};

// The system's clock state now; unsynchronised with a 16 s error where adjtimex fails.
TClockState ReadClockState();

// Tai where the kernel keeps the TAI - UTC offset (adjtimex: tai above 0), so that a leap
// second does not show as a second of delay; Utc elsewhere.
TStampScale WallScaleOfThisHost();
// TAI - UTC in seconds as the kernel keeps it; 0 where it does not.
std::int32_t TaiOffsetOfThisHost();
// A tag of this boot of the kernel, which every network namespace (and container) of the host
// shares, and with it CLOCK_REALTIME and CLOCK_TAI; never 0, which stands for "unknown".
// Read once.
std::uint32_t HostTagOfThisHost();
// The tag of a boot id text (FNV-1a, 32 bits), 0 for none.
std::uint32_t HostTagOf(const char* bootId, std::size_t length);

}  // namespace quillmere
