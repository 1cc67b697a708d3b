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

  void Set(std::uint32_t ms);
  void Advance(std::uint32_t ms);  // wraps modulo 2^32, as the real count does
  void QueueReadings(std::initializer_list<std::uint32_t> readings);
  std::uint32_t Now() const;
  std::uint64_t Reads() const;  // how many readings were taken

 private:
  mutable std::mutex FLock;
  std::uint32_t FNow;                 // guarded by FLock
  std::deque<std::uint32_t> FQueued;  // guarded by FLock
  std::uint64_t FReads = 0;           // guarded by FLock
};

}  // namespace quillmere::test
