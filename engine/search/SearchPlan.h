// SPDX-License-Identifier: MIT
// A search run: the searches, for every frame size asked, over trial paths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "search/RateSearch.h"

namespace quillmere {

struct TSearchPlan {
  std::vector<std::int32_t> Sizes{1518};  // frame sizes, each up to 1518 (SearchedSizes)
  double TrialSeconds = 10.0;
  double MinFps = 1.0;
  // None: the link's maximum frame rate where LinkMbps is known (one first trial there), else
  // the higher rate of two first trials at full speed.
  std::optional<double> MaxFps;
  std::optional<double> LinkMbps;  // the speed of the link the trials leave by, where it tells
  std::uint64_t Tolerance = 0;
  TResolution Resolution;
  double SettleSeconds = 2.0;
  bool Curve = false;
  bool Burst = false;
  int BurstRepeats = 50;
  std::optional<std::uint64_t> BurstMax;  // none: the frames of 2 s at the maximum rate
};

// Frames of frameSize bytes a second that a link of mbps carries at most: each frame with its
// preamble, start delimiter and inter-frame gap (WireOverhead).
double LinkFps(double mbps, std::int32_t frameSize);

// The shortest trial that a receiver with intervals of refreshMs reports on.
std::uint32_t ShortestTrialMs(std::uint32_t refreshMs);

// The sizes a plan searches over a family: each at least the family's smallest frame with room
// for the trial's cookie (64, IPv6 84), repeats once.
std::vector<std::int32_t> SearchedSizes(const std::vector<std::int32_t>& sizes, bool ipv6);

struct TSizeResult {
  std::int32_t Size = 0;
  double MaxFps = 0.0;  // the maximum the searches used
  TThroughputResult Throughput;
  std::optional<TCurveResult> Curve;
  std::optional<TBurstResult> Burst;
};

// Where the run's trials and results go as they come.
class TSearchSink {
 public:
  virtual ~TSearchSink() = default;
  // phase: "max" (a trial at the link's rate or at full speed), "search", "curve" or "burst".
  virtual void Trial(std::int32_t size, const char* phase, const TTrialRecord& trial) = 0;
  virtual void Throughput(const TSizeResult& result) = 0;
  virtual void Curve(const TSizeResult& result) = 0;
  virtual void Burst(const TSizeResult& result) = 0;
};

struct TPlanResult {
  std::vector<TSizeResult> Sizes;  // the sizes whose searches all finished
  std::string Error;               // not empty: a trial failed and the run stopped there
};

// A fresh path for trials of this frame size.
using TPathFor = std::function<std::unique_ptr<TTrialPath>(std::int32_t frameSize)>;

// Runs the throughput search, then the curve and the burst search where asked, for each size in
// turn, settling between any two trials of the run.
TPlanResult RunSearchPlan(const TSearchPlan& plan, const TPathFor& pathFor, TSearchSink& sink);

}  // namespace quillmere
