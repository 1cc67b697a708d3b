// SPDX-License-Identifier: MIT
// One trial of a rate search: offer a stream, learn what the receiver lost of it.
//
// The searches (RateSearch.h) drive a TTrialPath from one thread; they never run two trials at
// once. A path numbers its trials itself (a new stream each), so that datagrams of one trial
// that arrive late are never counted in the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

struct TTrialAsk {
  double RateFps = 0.0;     // frames per second to offer; 0: as fast as the sender can
  double Seconds = 0.0;     // how long to send (a burst ignores it)
  std::uint64_t Burst = 0;  // > 0: send exactly this many frames back to back, then stop
};

struct TTrialResult {
  std::uint64_t Sent = 0;   // datagrams the sender's socket took
  double OfferedFps = 0.0;  // the rate actually offered: Sent over the time spent sending
  std::uint64_t Lost = 0;   // Sent less the distinct datagrams that the receiver reported
  // The sender fell behind its constant pace by more than a few datagrams at some moment (a
  // stall of its own): the trial is no measure of the path.
  bool Stalled = false;
  // The receiver restarted during the trial (or since the one before): its counts are not
  // the trial's.
  bool ReceiverRestarted = false;
};

struct TTrialOutcome {
  std::optional<TTrialResult> Result;  // none: the trial failed, Error says why
  std::string Error;
};

class TTrialPath {
 public:
  virtual ~TTrialPath() = default;
  // Sends the trial's stream, waits for the receiver's final word on it and returns it.
  virtual TTrialOutcome Run(const TTrialAsk& ask) = 0;
  // Quiet time between two trials, for the path to settle.
  virtual void Settle(double seconds) = 0;
};

// A trial whose offered rate lies this share or more below the rate asked was held back by the
// sender's own side (its socket, a local qdisc): it says nothing about the rate asked. A whole
// datagram more is allowed for, which a trial of few datagrams lacks by rounding alone (51 of
// 51.7 due).
inline constexpr double SenderLimitShare = 0.01;

inline bool SenderLimited(const TTrialAsk& ask, const TTrialResult& result) {
  if (ask.RateFps <= 0.0) return false;
  const double oneDatagram = ask.Seconds > 0.0 ? 1.0 / ask.Seconds : 0.0;
  return result.OfferedFps < ask.RateFps * (1.0 - SenderLimitShare) - oneDatagram;
}

}  // namespace quillmere
