// SPDX-License-Identifier: MIT
// The Session-Reflector (RFC 8762 4.3): each sound test packet answered with one of the same
// size to its sender, stamped T2 by the kernel at receive and T3 just before the send.
// Stateless by default (the sender's sequence number copied), stateful on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "stamp/StampSock.h"
#include "stamp/StampTime.h"

namespace quillmere::stamp {

struct TReflectConfig {
  TSockAddress Local;
  bool DualStack = false;  // an IPv6 Local takes IPv4 senders too
  bool Stateful = false;
  std::int64_t MaxRate = 100000;  // replies a second, all senders together
  TStampFormat Format = TStampFormat::Ntp;
  std::int64_t RefreshNs = 1'000'000'000;
  std::optional<std::int64_t> DurationNs;  // none: until stopped
};

struct TReflectCounts {
  std::uint64_t Reflected = 0;
  std::uint64_t Refused = 0;      // by the address rules or the rate cap
  std::uint64_t RateLimited = 0;  // of those, by the rate cap
  std::uint64_t Malformed = 0;    // too short, too long or MBZ octets set
  std::uint64_t SendErrors = 0;   // replies the socket refused
};

// Called after each interval with its counts and the seconds since the start; last for the
// final, shorter one.
using TReflectInterval =
    std::function<void(const TReflectCounts& interval, std::int64_t elapsedNs, bool last)>;

// Runs until *stop is set or the duration passes. Empty, or the reason the socket could not
// be had.
std::string RunReflector(const TReflectConfig& config, TStampSockets& sockets,
                         const std::atomic<bool>* stop, const TReflectInterval& onInterval);

}  // namespace quillmere::stamp
