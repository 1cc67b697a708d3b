// SPDX-License-Identifier: MIT
// A trial path with known limits: a policer that carries up to a set rate, a sender whose side
// offers no more than a set rate, and a queue that takes bursts up to a set length.
//
// Single-threaded, like the searches that drive it. Nothing goes near the network.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "search/Trial.h"

namespace quillmere::test {

class TFakePath final : public TTrialPath {
 public:
  static constexpr double Unlimited = std::numeric_limits<double>::infinity();

  double CarriesFps = Unlimited;  // frames above this rate, over a trial, are dropped
  double SenderCapFps = 1e9;      // the sender offers at most this rate (its full speed)
  // What full-speed trials offer in turn, where not SenderCapFps (the last one repeats).
  std::vector<double> FullSpeedFps;
  std::uint64_t NoiseLost = 0;         // lost in every paced trial, whatever the rate
  std::vector<double> AlsoLosesAtFps;  // paced trials asked at these rates lose one more
  // Longest burst taken without loss, for each repetition in turn (the last one repeats); a
  // repetition begins with each ask of the longest burst asked so far.
  std::vector<std::uint64_t> Buffers{std::numeric_limits<std::uint64_t>::max()};
  int FailAfter = -1;     // >= 0: trials after this many fail
  int Stalls = 0;         // the first this many paced trials stall, losing what a burst would
  bool Restarts = false;  // and their receiver restarted instead
  std::string FailText = "no reports from the receiver";

  TTrialOutcome Run(const TTrialAsk& ask) override;
  void Settle(double seconds) override;

  // "run <rate or burst>" and "settle <seconds>", in order.
  std::vector<std::string> Events;

 private:
  int FRuns = 0;
  std::uint64_t FLongestAsk = 0;
  std::size_t FRepetition = 0;
  std::size_t FFullSpeed = 0;
};

// One fake behind every path a run asks for, so that a test sees the whole run's events in order.
class TSharedPath final : public TTrialPath {
 public:
  explicit TSharedPath(TFakePath& fake) : FFake(fake) {}
  TTrialOutcome Run(const TTrialAsk& ask) override { return FFake.Run(ask); }
  void Settle(double seconds) override { FFake.Settle(seconds); }

 private:
  TFakePath& FFake;
};

}  // namespace quillmere::test
