// SPDX-License-Identifier: MIT
// What a receiver does between receive calls that got nothing: spin, sleep in poll, or the
// hybrid of the two.
//
// A receiver asleep in poll sits on its socket's wait queue, and the kernel wakes it for every
// datagram that arrives, on the sending side's CPU (on one host: the sender's own time). The
// hybrid keeps taking while datagrams keep coming and sleeps only after a quiet spell; when
// something came since its last wake-up and that was in the current millisecond, it sleeps
// on the clock instead (off the wait queue) until the next one. So it wakes at most about
// twice a millisecond at any rate, and only on the poll's time-out while nothing comes.
#pragma once

#include <cstdint>

#include "Clock.h"
#include "Settings.h"
#include "sock/SockApi.h"

namespace quillmere {

// How long the hybrid receiver keeps polling without blocking after the last datagram, as
// the kernel's busy-poll budgets do. A spell that ends with nothing halves the next one, down
// to an eighth, so that a paced stream with longer gaps does not pay a spell per wake-up; a
// datagram within a spell restores it.
inline constexpr std::uint64_t QuietSpellNs = 50000;
inline constexpr std::uint64_t ShortestSpellNs = QuietSpellNs / 8;

class TRxIdle {
 public:
  TRxIdle(TIdle idle, TClock& clock, TSockApi& sockets)
      : FIdle(idle), FClock(clock), FSockets(sockets) {}

  // A receive call took something.
  void Took() noexcept {
    if (FQuiet) FSpellNs = QuietSpellNs;
    FQuiet = false;
    FTookSinceWake = true;
  }
  // A receive call took nothing: waits as the mode says, never past maxWaitMs.
  void Rest(int fd, std::int32_t maxWaitMs);

 private:
  void Wake(int fd, std::int32_t maxWaitMs, bool onTheClock);

  const TIdle FIdle;
  TClock& FClock;
  TSockApi& FSockets;
  bool FQuiet = false;              // calls have got nothing since the last datagram
  std::uint64_t FQuietSinceNs = 0;  // since the first of them
  std::uint64_t FSpellNs = QuietSpellNs;
  bool FTookSinceWake = false;
  std::uint32_t FWokeAt = 0;  // tick of the last wake-up
};

}  // namespace quillmere
