// SPDX-License-Identifier: MIT
// A millisecond clock whose readings the test sets. Safe to share with a worker's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>

#include "Clock.h"

namespace quillmere::test {

class TFakeClock final : public TClock {
 public:
  explicit TFakeClock(std::uint32_t start = 0) : FNow(start) {}

  // Readings go on returning the time set last until it is set again; a queued reading is
  // handed out once each, in order, before that (and then becomes the time).
  std::uint32_t GetTickCount() override;
  // The time set last in milliseconds, as nanoseconds, plus the sub-millisecond part set.
  std::uint64_t GetNanoseconds() override;
  // The wall clock set (SetWall), moving with GetNanoseconds; TAI the offset set ahead.
  std::uint64_t GetWallNanoseconds(bool tai) override;
  // Records the deadline and, when it lies ahead, sets the time to it (the sub-millisecond
  // part to 0).
  void SleepUntil(std::uint32_t tick) override;

  void Set(std::uint32_t ms);
  void Advance(std::uint32_t ms);  // wraps modulo 2^32, as the real count does
  void QueueReadings(std::initializer_list<std::uint32_t> readings);
  std::uint32_t Now() const;
  std::uint64_t Reads() const;  // how many readings were taken
  void SetSubMillisecond(std::uint32_t ns);
  // GetWallNanoseconds(false) reads GetNanoseconds() + utcMinusMonotonic from now on.
  void SetWall(std::uint64_t utcMinusMonotonic, std::int32_t taiOffsetSeconds = 37);
  std::deque<std::uint32_t> Sleeps() const;  // every SleepUntil deadline, in order

 private:
  mutable std::mutex FLock;
  std::uint32_t FNow;                 // guarded by FLock
  std::deque<std::uint32_t> FQueued;  // guarded by FLock
  std::uint64_t FReads = 0;           // guarded by FLock
  std::uint32_t FSubMs = 0;           // guarded by FLock
  std::deque<std::uint32_t> FSleeps;  // guarded by FLock
  std::uint64_t FWall = 0;            // guarded by FLock
  std::int32_t FTai = 0;              // guarded by FLock
};

}  // namespace quillmere::test
