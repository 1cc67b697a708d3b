// SPDX-License-Identifier: MIT
#include "rx/RxIdle.h"

#include <algorithm>

namespace quillmere {

void TRxIdle::Rest(int fd, std::int32_t maxWaitMs) {
  if (FIdle == TIdle::Spin) return;
  if (FIdle == TIdle::Sleep || !FTookSinceWake) {
    Wake(fd, maxWaitMs, false);
    return;
  }
  // The clock is read only by calls that got nothing: the taking path stays as it was.
  const std::uint64_t now = FClock.GetNanoseconds();
  if (!FQuiet) {
    FQuiet = true;
    FQuietSinceNs = now;
  }
  if (now - FQuietSinceNs < FSpellNs) return;
  FSpellNs = std::max(FSpellNs / 2, ShortestSpellNs);
  // Datagrams came since a wake-up in this same millisecond: they come faster than once a
  // millisecond, so they wait in the queue until the next one and nobody pays for waking us.
  Wake(fd, maxWaitMs, FClock.GetTickCount() == FWokeAt);
}

void TRxIdle::Wake(int fd, std::int32_t maxWaitMs, bool onTheClock) {
  if (onTheClock) {
    FClock.SleepUntil(FWokeAt + 1);
  } else {
    FSockets.WaitReadable(fd, maxWaitMs);
  }
  FWokeAt = FClock.GetTickCount();
  FTookSinceWake = false;
  FQuiet = false;
}

}  // namespace quillmere
