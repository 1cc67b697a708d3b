// SPDX-License-Identifier: MIT
#include "agent/protocol/Clocks.h"

#include <sys/timex.h>

#include <ctime>

namespace quillmere::cli::agent {

std::int64_t RealtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool ClockSynced() {
  timex state{};
  const int result = adjtimex(&state);
  return result != -1 && result != TIME_ERROR && (state.status & STA_UNSYNC) == 0;
}

TClockOffset OffsetOf(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4) {
  return {((t2 - t1) + (t3 - t4)) / 2e6, ((t4 - t1) - (t3 - t2)) / 1e6};
}

}  // namespace quillmere::cli::agent
