// SPDX-License-Identifier: MIT
// The workers' clock, behind a seam so that tests can drive time.
#pragma once

#include <cstdint>
#include <memory>

namespace quillmere {

class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds of a monotonic clock, cut to an unsigned 32-bit count that wraps; callers take
  // every elapsed time as a difference modulo 2^32. Called from the worker's thread only.
  virtual std::uint32_t GetTickCount() = 0;
  // Nanoseconds of the same monotonic clock, uncut. Worker's thread only.
  virtual std::uint64_t GetNanoseconds() = 0;
  // Nanoseconds since 1970 of CLOCK_REALTIME (UTC) or, with `tai`, of CLOCK_TAI: the clocks
  // that other hosts keep too. Worker's thread only.
  virtual std::uint64_t GetWallNanoseconds(bool tai) = 0;
  // Sleeps until GetTickCount() would first read `tick` (taken as at most 2^31 ms ahead);
  // returns at once when that time has come. Worker's thread only.
  virtual void SleepUntil(std::uint32_t tick) = 0;
};

// CLOCK_MONOTONIC. Stateless and never destroyed.
std::shared_ptr<TClock> SystemClock();

}  // namespace quillmere
