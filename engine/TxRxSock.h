// SPDX-License-Identifier: MIT
// The traffic engine's workers: TTxSock sends numbered test datagrams, TRxSock counts them.
//
// Contract for a front end (window, command line):
// - Create() keeps a copy of the settings, clears SockError and starts the worker's thread, in
//   that order, on the caller's thread; it returns the running worker. Keep the returned reference
//   as long as the figures are wanted; the thread keeps its own until it ends.
// - RequestStop() (any thread) returns at once; nobody waits for a worker. A worker whose
//   set-up fails sets SockError to its message and ends; its figures keep their first values.
//   It keeps the message too, with the system's reason and the address (Failure()).
//   A thread the system refuses is such a failure ("Thread Start Error", Finished() at once).
// - GetRate(), GetLoss() and Report() (any thread) return whole values published at the end
//   of each measurement interval: when more than the refresh time has passed, measured in
//   milliseconds, since the interval began; the figures divide by the measured time.
#pragma once

#include <memory>

#include "Figures.h"
#include "Settings.h"
#include "SockError.h"
#include "WorkerEnv.h"
#include "WorkerThread.h"
#include "rx/RxFigures.h"

namespace quillmere {

class TTxSock final : public TWorkerThread {
 public:
  // Settings that CheckTestSettings accepts (Transmit is not looked at), the packet rate up to
  // MaxCliPacketRate. Idle Sleep: the worker sleeps while nothing is due (TTxLoop::Idle).
  static std::shared_ptr<TTxSock> Create(TTestSettings settings, TWorkerEnv env = {});

  double GetRate() const noexcept { return FRate.Rate(); }
  TIntervalReport Report() const noexcept { return FRate.Report(); }
  // The reason (errno) of the run's first refused send; 0 while none was refused.
  int RefusalError() const noexcept { return FRate.RefusalError(); }
  // The kind (TUnreachable) of the run's first ICMP errors; -1 while none came back.
  int UnreachableKind() const noexcept { return FRate.UnreachableKind(); }
  // Every kind of ICMP error that came back, as bits: 1 << kind.
  std::uint32_t UnreachableSeen() const noexcept { return FRate.UnreachableSeen(); }

 private:
  struct TPrivate {};

 public:
  TTxSock(TPrivate, TTestSettings settings, TWorkerEnv env);

 private:
  void Execute() override;

  TPublishedFigures FRate{0.0};  // sent rate (Mb/s) of the last completed interval
  const TTestSettings FSettings;
  const TWorkerEnv FEnv;
};

class TRxSock final : public TWorkerThread {
 public:
  // Settings that CheckTestSettings accepts; RefreshTime, LocalAddr, Batch, Gro, Idle, Report,
  // ReusePort and Cpu are used. Stopped by RequestStopWithLastInterval, it publishes its current
  // interval, cut short, and the run's summary before it ends.
  static std::shared_ptr<TRxSock> Create(TTestSettings settings, TWorkerEnv env = {});

  double GetRate() const noexcept { return FFigures.Rate(); }
  double GetLoss() const noexcept { return FFigures.Loss(); }
  TIntervalReport Report() const noexcept { return FFigures.Report(); }
  // The last interval's whole figures, per sender too (a copy, any thread).
  TRxInterval RxReport() const { return FRxFigures.Report(); }
  // The run's totals; Final once the worker has ended (any thread).
  TRxSummary Summary() const { return FRxFigures.Summary(); }

 private:
  struct TPrivate {};

 public:
  TRxSock(TPrivate, TTestSettings settings, TWorkerEnv env);

 private:
  void Execute() override;

  // FRate (Mb/s, 0.0 at first) and FLoss (percent, 100.0 at first) of the last interval.
  TPublishedFigures FFigures{100.0};
  TPublishedRxFigures FRxFigures;
  const TTestSettings FSettings;
  const TWorkerEnv FEnv;
};

}  // namespace quillmere
