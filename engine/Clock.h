// The workers' millisecond clock, behind a seam so that tests can drive time.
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
};

// CLOCK_MONOTONIC in milliseconds. Stateless and never destroyed.
std::shared_ptr<TClock> SystemClock();

}  // namespace quillmere
