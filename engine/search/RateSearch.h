// SPDX-License-Identifier: MIT
// The searches of a benchmarking run over one TTrialPath: the highest rate without loss
// (throughput), the loss at falling shares of the maximum rate (frame-loss curve), and the
// longest burst at full speed without loss (back-to-back frames).
//
// Each call runs its trials one after the other on the caller's thread, settling the path
// between two trials, and hands every trial to the sink as soon as it is done. A trial that
// fails (the path's Error) ends the search at once with that error; nothing is retried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/TrialRunner.h"

namespace quillmere {

// How close a search comes: a share of the rate (or length) found, or an absolute step; never
// finer than 1 (frame/s, or frame).
struct TResolution {
  double Value = 0.1;
  bool Percent = true;

  double StepAt(double value) const;
};

struct TThroughputConfig {
  double MinFps = 1.0;
  double MaxFps = 0.0;
  double TrialSeconds = 10.0;
  std::uint64_t Tolerance = 0;  // datagrams a trial may lose and still pass
  TResolution Resolution;
  double SettleSeconds = 2.0;
  // What trials at full speed, the maximum's own, delivered where each lost more than the
  // tolerance: the maximum is known to fail, and the search begins at this rate.
  std::optional<double> DeliveredAtMaxFps;
};

struct TThroughputResult {
  bool Found = false;          // some trial passed
  double ThroughputFps = 0.0;  // the offered rate of the fastest trial that passed
  bool SenderLimited = false;  // the next faster trial was held back by the sender's side
  int Trials = 0;
  std::string Error;  // not empty: the search stopped there
};

// Binary search between MinFps and MaxFps: the first trial at MaxFps, then halving the span
// between the fastest rate that passed and the slowest that did not, until it is no wider than
// the resolution; MinFps itself is tried only when nothing faster passed. The first failed
// trial's delivered rate (offered x what arrived of it) is tried first, 0.5 % below and then
// above it, in place of the halvings that would reach it: through a rate limit it lies at the
// capacity. With DeliveredAtMaxFps the trial at MaxFps is not run: that rate is the first
// failed trial's delivered rate.
TThroughputResult SearchThroughput(TTrialPath& path, const TThroughputConfig& config,
                                   const TTrialSink& sink);

struct TCurveConfig {
  double MaxFps = 0.0;
  double TrialSeconds = 10.0;
  double StepPercent = 10.0;
  double SettleSeconds = 2.0;
};

struct TCurvePoint {
  double PercentOfMax = 0.0;
  TTrialRecord Trial;
  double LossPercent = 0.0;  // of the datagrams sent
};

struct TCurveResult {
  std::vector<TCurvePoint> Points;
  std::string Error;
};

// Trials at 100 %, 100 - step, ... of MaxFps down to the last share above 0, stopping after two
// trials in a row that lost nothing.
TCurveResult LossCurve(TTrialPath& path, const TCurveConfig& config, const TTrialSink& sink);

struct TBurstConfig {
  std::uint64_t MaxBurst = 0;  // frames; the first trial of each repetition
  int Repeats = 50;
  TResolution Resolution;
  double SettleSeconds = 2.0;
};

struct TBurstResult {
  std::vector<std::uint64_t> Longest;  // each repetition's longest burst without loss
  double Average = 0.0;
  int Trials = 0;
  std::string Error;
};

// Repeats a binary search on the burst length in [0, MaxBurst] for the longest burst sent at full
// speed that loses nothing; 0 when even a single frame is lost.
TBurstResult SearchBackToBack(TTrialPath& path, const TBurstConfig& config, const TTrialSink& sink);

}  // namespace quillmere
