// SPDX-License-Identifier: MIT
// The receivers of one rx run: --threads N workers, each its own socket on the port (shared
// with SO_REUSEPORT, the kernel keeping each sender on one of them), seen as one through the
// sum of their intervals and summaries.
//
// Built, read and stopped from one thread (the command line's); the workers run on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "IntervalMerger.h"
#include "Settings.h"
#include "TxRxSock.h"
#include "rx/RxFigures.h"

namespace quillmere {

inline constexpr std::int32_t MaxReceiveThreads = 64;

class TRxThreads {
 public:
  // Starts `threads` workers (1: one worker as ever, the port not shared); worker i runs on
  // cpus[i % size] where cpus are given. With more than one, the port is first claimed for
  // them (TSockApi::ClaimPort); while another holds it, the failure is "Bind Socket Error",
  // as for any receiver on a port in use, and nothing starts.
  TRxThreads(const TTestSettings& settings, std::int32_t threads,
             const std::vector<std::int32_t>& cpus, const TWorkerEnv& env);
  ~TRxThreads();
  TRxThreads(const TRxThreads&) = delete;
  TRxThreads& operator=(const TRxThreads&) = delete;

  // The sum of the latest interval that every worker has completed, each interval once and in
  // order; a worker that has ended adds nothing to intervals it did not reach.
  TRxInterval RxReport();
  // The sum of the workers' summaries; Final once every one is.
  TRxSummary Summary() const;
  bool AnyFinished() const;      // true once any worker has ended (or none could start)
  bool Finished() const;         // every worker has ended
  TSockFailure Failure() const;  // the claim's or the first worker's that failed; empty: none
  void RequestStopWithLastInterval();

 private:
  std::shared_ptr<TSockApi> FSockets;
  int FClaim = -1;
  TSockFailure FFailure;  // the claim's
  std::vector<std::shared_ptr<TRxSock>> FWorkers;
  TIntervalMerger<TRxInterval> FMerger;
  TRxInterval FLast;
  bool FStopping = false;
};

// The figures of several receive threads' intervals (or summaries) as one: counts summed,
// senders side by side, the loss over all of them.
TRxInterval SumOfIntervals(const std::vector<TRxInterval>& parts);
TRxSummary SumOfSummaries(const std::vector<TRxSummary>& parts);

}  // namespace quillmere
