// SPDX-License-Identifier: MIT
#include "Clock.h"

#include <errno.h>
#include <time.h>

namespace quillmere {
namespace {

std::uint64_t NowNs(clockid_t clock = CLOCK_MONOTONIC) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

class TMonotonicClock final : public TClock {
 public:
  std::uint32_t GetTickCount() override { return static_cast<std::uint32_t>(NowNs() / 1000000u); }

  std::uint64_t GetNanoseconds() override { return NowNs(); }

  std::uint64_t GetWallNanoseconds(bool tai) override {
    return NowNs(tai ? CLOCK_TAI : CLOCK_REALTIME);
  }

  void SleepUntil(std::uint32_t tick) override {
    const std::uint64_t nowMs = NowNs() / 1000000u;
    const auto ahead = static_cast<std::int32_t>(tick - static_cast<std::uint32_t>(nowMs));
    if (ahead <= 0) return;
    // An absolute deadline: a late wake-up or a signal never moves the next one.
    const std::uint64_t deadlineMs = nowMs + static_cast<std::uint64_t>(ahead);
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineMs / 1000u);
    deadline.tv_nsec = static_cast<long>(deadlineMs % 1000u * 1000000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
};

}  // namespace

std::shared_ptr<TClock> SystemClock() {
  // Leaked on purpose: a worker still running at process exit keeps using it.
  static TMonotonicClock* const clock = new TMonotonicClock;
  return std::shared_ptr<TClock>(std::shared_ptr<TClock>{}, clock);
}

}  // namespace quillmere
