// SPDX-License-Identifier: MIT
#include "FakeClock.h"

namespace quillmere::test {

std::uint32_t TFakeClock::GetTickCount() {
  std::lock_guard guard(FLock);
  ++FReads;
  if (!FQueued.empty()) {
    FNow = FQueued.front();
    FQueued.pop_front();
  }
  return FNow;
}

std::uint64_t TFakeClock::GetNanoseconds() {
  std::lock_guard guard(FLock);
  return std::uint64_t{FNow} * 1000000u + FSubMs;
}

std::uint64_t TFakeClock::GetWallNanoseconds(bool tai) {
  std::lock_guard guard(FLock);
  const std::uint64_t utc = std::uint64_t{FNow} * 1000000u + FSubMs + FWall;
  return tai ? utc + static_cast<std::uint64_t>(FTai) * 1000000000u : utc;
}

void TFakeClock::SetWall(std::uint64_t utcMinusMonotonic, std::int32_t taiOffsetSeconds) {
  std::lock_guard guard(FLock);
  FWall = utcMinusMonotonic;
  FTai = taiOffsetSeconds;
}

void TFakeClock::SleepUntil(std::uint32_t tick) {
  std::lock_guard guard(FLock);
  FSleeps.push_back(tick);
  if (static_cast<std::int32_t>(tick - FNow) > 0) {
    FNow = tick;
    FSubMs = 0;
  }
}

void TFakeClock::SetSubMillisecond(std::uint32_t ns) {
  std::lock_guard guard(FLock);
  FSubMs = ns;
}

std::deque<std::uint32_t> TFakeClock::Sleeps() const {
  std::lock_guard guard(FLock);
  return FSleeps;
}

void TFakeClock::Set(std::uint32_t ms) {
  std::lock_guard guard(FLock);
  FNow = ms;
}

void TFakeClock::Advance(std::uint32_t ms) {
  std::lock_guard guard(FLock);
  FNow += ms;
}

void TFakeClock::QueueReadings(std::initializer_list<std::uint32_t> readings) {
  std::lock_guard guard(FLock);
  FQueued.insert(FQueued.end(), readings);
}

std::uint32_t TFakeClock::Now() const {
  std::lock_guard guard(FLock);
  return FNow;
}

std::uint64_t TFakeClock::Reads() const {
  std::lock_guard guard(FLock);
  return FReads;
}

}  // namespace quillmere::test
