// SPDX-License-Identifier: MIT
// Both ends' clocks, compared over the control connection as NTP compares them: four stamps of
// CLOCK_REALTIME, so that a user sees whether one-way figures between the two hosts mean much.
#pragma once

#include <cstdint>

namespace quillmere::cli::agent {

// Nanoseconds of CLOCK_REALTIME.
std::int64_t RealtimeNs();

// Whether the kernel says this host's clock is kept synchronised (adjtimex: no STA_UNSYNC and
// not TIME_ERROR), as NTP or PTP daemons keep it.
bool ClockSynced();

struct TClockOffset {
  double OffsetMs = 0.0;  // the agent's clock minus ours
  double RoundTripMs = 0.0;
};

// t1 our send, t2 the agent's receive, t3 its answer, t4 our receive (RFC 5905, 8).
TClockOffset OffsetOf(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4);

}  // namespace quillmere::cli::agent
