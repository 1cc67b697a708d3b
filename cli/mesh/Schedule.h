// SPDX-License-Identifier: MIT
// When this host tries each of its loss and throughput tests: a round of each group's test
// every Repeat seconds, each round's start put off by a random 0..Slip s so that hosts do not
// all start at once, its pairs in a random order. A pair refused as busy (by the peer's agent,
// or because this host runs or serves a test already) is tried again after a wait that doubles
// from the mesh's first retry up to its longest, drawn from half to one and a half of it; a
// pair still waiting when its next round comes is not queued twice.
//
// Time is the caller's, in seconds; used from one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mesh/MeshPlan.h"

namespace quillmere::cli::mesh {

class TSchedule {
 public:
  TSchedule(const TPlan& plan, std::uint64_t seed, double now);

  // The pair test to try now, the one due longest; none when none is due. It stays taken until
  // Ended or Busy.
  std::optional<TPairTest> Take(double now);
  // The taken test ran (or failed): its next try is with its next round.
  void Ended(const std::string& key);
  // The taken test was refused as busy: tried again after the wait returned.
  double Busy(const std::string& key, double now);

  // When the next round starts or a waiting test is due.
  double NextAt() const;
  std::size_t Waiting() const { return FWaiting.size(); }

 private:
  struct TRoundState {
    TRound Round;
    double Nominal;  // the round's start without its slip
    double Start;    // with it
  };
  struct TWaiting {
    TPairTest Test;
    double DueAt;
    int Busy = 0;  // refusals so far
    bool Taken = false;
  };

  double Uniform(double from, double to) {
    return std::uniform_real_distribution<double>(from, to)(FRandom);
  }
  void Begin(TRoundState& r, double now);

  std::mt19937_64 FRandom;
  double FRetryFirst, FRetryMax;
  std::vector<TRoundState> FRounds;
  std::deque<TWaiting> FWaiting;  // in the order queued
};

}  // namespace quillmere::cli::mesh
