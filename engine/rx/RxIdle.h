// SPDX-License-Identifier: MIT
// What a receiver does between receive calls that got nothing: spin, sleep in poll, or the
// hybrid of the two.
//
// A receiver asleep in poll sits on its socket's wait queue, and the kernel wakes it for every
// datagram that arrives, on the sending side's CPU (on one host: the sender's own time). The
// hybrid measures the gap between arrivals and rests as that gap makes cheapest: datagrams that
// come faster than a wake-up costs are taken by spinning; several a millisecond wait in the
// queue while it sleeps on the clock (off the wait queue) to the next millisecond, and are taken
// in one call; fewer are each worth a wake-up in poll, as any blocking receiver pays.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "Settings.h"
#include "sock/SockApi.h"

namespace quillmere {

// Gaps between arrivals below which the hybrid spins: a sleep and its wake-up cost about this.
inline constexpr std::uint64_t SpinGapNs = 20000;
// Gaps below which it sleeps on the clock: two or more datagrams a millisecond.
inline constexpr std::uint64_t ClockGapNs = 500000;

class TRxIdle {
 public:
  TRxIdle(TIdle idle, TClock& clock, TSockApi& sockets)
      : FIdle(idle), FClock(clock), FSockets(sockets) {}

  // A receive call took `count` datagrams at `nowNs` (the clock's GetNanoseconds).
  void Took(std::uint64_t nowNs, int count) noexcept {
    FTaken += static_cast<std::uint64_t>(count);
    FLastNs = nowNs;
  }
  // A receive call found the queue empty (took nothing, or less than it asked for): waits as
  // the mode says, never past maxWaitMs.
  void Rest(int fd, std::int32_t maxWaitMs);

 private:
  const TIdle FIdle;
  TClock& FClock;
  TSockApi& FSockets;
  std::uint64_t FLastNs = 0;   // the last call that took something
  std::uint64_t FTaken = 0;    // since the last time the queue was found empty
  std::uint64_t FEmptyNs = 0;  // that time; 0 before the first
  // Between arrivals: the time from one emptied queue to the next over what came between, so
  // that a backlog taken in many calls counts at the pace it arrived.
  std::uint64_t FGapNs = ~std::uint64_t{0};
};

}  // namespace quillmere
