// SPDX-License-Identifier: MIT
// The transmitters of one tx run: --streams N workers, each its own socket, source port and
// numbering, the rate split evenly, seen as one through the sum of their intervals.
//
// Built, read and stopped from one thread (the command line's); the workers run on their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "IntervalMerger.h"
#include "Settings.h"
#include "TxRxSock.h"

namespace quillmere {

class TTxStreams {
 public:
  // Starts `streams` workers; stream i sends rate / streams datagrams per second, one more for
  // the first rate % streams of them (a rate of 0 stays 0 for all: as fast as they can).
  TTxStreams(const TTestSettings& settings, std::int32_t streams, const TWorkerEnv& env);

  // The sum of the latest interval that every stream has completed, each interval once and in
  // order (Interval counts them): the streams' counts added, the longest one's ms, the rate
  // worked out from those. A stream that has ended, or whose interval was not seen, adds
  // nothing to it.
  TIntervalReport Report();
  // True once any worker has ended (by itself, unless a stop was asked for).
  bool AnyFinished() const;
  bool Finished() const;                  // every worker has ended
  int RefusalError() const;               // the first stream's with a refusal, 0 while none
  TSockFailure Failure() const;           // the first stream's that failed, empty while none
  int UnreachableKind() const;            // the first stream's with an ICMP error, -1 while none
  std::uint32_t UnreachableSeen() const;  // the kinds that came back to any stream, as bits
  TSendPath Path() const;                 // the slowest path that a stream runs now
  void RequestStopWithLastInterval();

 private:
  std::vector<std::shared_ptr<TTxSock>> FWorkers;
  TIntervalMerger<TIntervalReport> FMerger;
  TIntervalReport FLast;
  bool FStopping = false;
};

}  // namespace quillmere
