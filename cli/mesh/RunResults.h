// SPDX-License-Identifier: MIT
// What a mesh run said, read from its lines: the JSON of quillmere-cli tx --agent (its summary
// with both ends' counts), search --agent (a result line per frame size) and ping (a line
// per interval), and its standard error. Any line, however it came, is read without a throw.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metrics/MeshMetrics.h"

namespace quillmere::cli::mesh {

enum class TOutcome {
  Measured,
  Failed,
  Busy,  // the peer's agent, or this host's, served another test: try again later
};

struct TRunLines {
  std::deque<std::string> Out, Err;
  int Code = 1;
};

struct TRunResult {
  TOutcome Outcome = TOutcome::Failed;
  std::string Said;  // for the log: the figures, or why there are none
  std::optional<double> LossRatio;
  std::vector<std::pair<std::int32_t, double>> Throughput;  // frame size, bits per second
};

// A loss run: the share of its datagrams that did not arrive, both ends' counts as tx --agent
// sets them in its summary (both_ends).
TRunResult ReadLossRun(const TRunLines& run);
// A throughput run: the rate found at each frame size.
TRunResult ReadThroughputRun(const TRunLines& run);

// A latency interval line of ping: its round trips, or none for an interval without a reply
// (a failure); `interval` false for a line that is no interval (the start, the summary).
std::optional<TMeshMetrics::TRoundTrips> ReadLatencyLine(const std::string& line, bool& interval);

// Whether a run's standard error says that it was refused as busy.
bool SaysBusy(const std::deque<std::string>& err);

}  // namespace quillmere::cli::mesh
