// SPDX-License-Identifier: MIT
#include "rx/RxIdle.h"

#include <algorithm>

namespace quillmere {

void TRxIdle::Rest(int fd, std::int32_t maxWaitMs) {
  if (FIdle == TIdle::Spin) return;
  if (FIdle == TIdle::Hybrid) {
    // Arrivals that have stopped for longer than their gap are as slow as the quiet says.
    const std::uint64_t now = FClock.GetNanoseconds();
    if (FTaken > 0) {
      if (FEmptyNs != 0) FGapNs = (now - FEmptyNs) / FTaken;
      FEmptyNs = now;
      FTaken = 0;
    }
    const std::uint64_t gap = std::max(FGapNs, now - FLastNs);
    if (gap < SpinGapNs) return;
    if (gap < ClockGapNs) {
      // Those that come meanwhile wait in the queue; nobody pays for waking us.
      FClock.SleepUntil(FClock.GetTickCount() + 1);
      return;
    }
  }
  FSockets.WaitReadable(fd, maxWaitMs);
}

}  // namespace quillmere
