// SPDX-License-Identifier: MIT
#include "search/RateSearch.h"

#include <algorithm>
#include <optional>

namespace quillmere {
namespace {

// How far below and above a failed trial's delivered rate the search looks first.
constexpr double EstimateMargin = 0.005;

// The rate that a failed trial's path delivered: where the capacity lies when the loss is that
// of a rate limit (a trial at R that delivers R x (1 - f)). None for a trial that says nothing.
std::optional<double> DeliveredFps(const TTrialRecord& trial) {
  const TTrialResult& r = trial.Result;
  if (trial.Passed || trial.Limited || r.Sent == 0 || r.Lost >= r.Sent) return std::nullopt;
  return r.OfferedFps * static_cast<double>(r.Sent - r.Lost) / static_cast<double>(r.Sent);
}

}  // namespace

double TResolution::StepAt(double value) const {
  const double step = Percent ? value * Value / 100.0 : Value;
  return step > 1.0 ? step : 1.0;
}

TThroughputResult SearchThroughput(TTrialPath& path, const TThroughputConfig& config,
                                   const TTrialSink& sink) {
  TTrialRunner runner(path, config.SettleSeconds, sink);
  TThroughputResult out;
  // lo: the fastest rate known to pass (MinFps until one does); hi: the slowest known to fail.
  double lo = config.MinFps;
  double hi = config.MaxFps;
  bool hiLimited = false;
  // The first failed trial's delivered rate, tried just below and then just above before the
  // halving goes on: a jump to the capacity in place of halvings from far above it. Where the
  // estimate misleads (the trial below it fails), the halving goes on from there; the search
  // ends only once the span fits the resolution, as without the jump.
  std::optional<double> estimate;
  bool above = false;   // the trial below the estimate passed: the one above it is next
  bool jumped = false;  // the estimate is used up, or it misled
  const auto judge = [&](double rate) {
    const std::optional<TTrialRecord> trial =
        runner.Run({rate, config.TrialSeconds, 0}, config.Tolerance);
    if (!trial) return false;
    if (!jumped) {
      if (!estimate) {
        estimate = DeliveredFps(*trial);
      } else if (!above && trial->Passed) {
        above = true;
      } else {
        jumped = true;
      }
    }
    const TTrialResult& r = trial->Result;
    if (trial->Passed || (trial->Limited && r.Lost <= config.Tolerance)) {
      // What the path carried without loss counts at the rate that was actually offered.
      out.Found = true;
      out.ThroughputFps = std::max(out.ThroughputFps, r.OfferedFps);
    }
    if (trial->Passed) {
      lo = std::max(lo, rate);
    } else {
      hi = rate;
      hiLimited = trial->Limited;
      if (trial->Limited && r.Lost <= config.Tolerance) lo = std::max(lo, r.OfferedFps);
    }
    return true;
  };

  if (config.DeliveredAtMaxFps) estimate = *config.DeliveredAtMaxFps;
  bool running = estimate || judge(config.MaxFps);
  while (running && hi - lo > config.Resolution.StepAt(lo)) {
    double rate = lo + (hi - lo) / 2.0;
    if (!jumped && estimate) {
      const double aim = *estimate * (above ? 1.0 + EstimateMargin : 1.0 - EstimateMargin);
      if (aim > lo && aim < hi) {
        rate = aim;
      } else {
        jumped = true;
      }
    }
    running = judge(rate);
  }
  // Full speed failing need not mean that the paced maximum does: where everything below it
  // passed, it is tried, as the halving would have tried it first.
  if (running && config.DeliveredAtMaxFps && hi == config.MaxFps && lo > config.MinFps)
    running = judge(config.MaxFps);
  if (running && !out.Found && config.MinFps < config.MaxFps) judge(config.MinFps);

  out.SenderLimited = out.Found && hiLimited;
  out.Trials = runner.Trials();
  out.Error = runner.Error();
  return out;
}

TCurveResult LossCurve(TTrialPath& path, const TCurveConfig& config, const TTrialSink& sink) {
  TTrialRunner runner(path, config.SettleSeconds, sink);
  TCurveResult out;
  int lossless = 0;
  for (double share = 100.0; share > 1e-9 && lossless < 2; share -= config.StepPercent) {
    const std::optional<TTrialRecord> trial =
        runner.Run({config.MaxFps * share / 100.0, config.TrialSeconds, 0}, 0);
    if (!trial) break;
    const TTrialResult& r = trial->Result;
    const double loss = r.Sent == 0 ? 0.0 : static_cast<double>(r.Lost) * 100.0 / r.Sent;
    out.Points.push_back({share, *trial, loss});
    lossless = r.Lost == 0 ? lossless + 1 : 0;
  }
  out.Error = runner.Error();
  return out;
}

TBurstResult SearchBackToBack(TTrialPath& path, const TBurstConfig& config,
                              const TTrialSink& sink) {
  TTrialRunner runner(path, config.SettleSeconds, sink);
  TBurstResult out;
  for (int repeat = 0; repeat < config.Repeats && runner.Error().empty(); ++repeat) {
    // A burst of 0 frames loses nothing; MaxBurst is tried first.
    std::uint64_t lo = 0;
    std::uint64_t hi = config.MaxBurst;
    std::uint64_t ask = config.MaxBurst;
    for (;;) {
      const std::optional<TTrialRecord> trial = runner.Run({0.0, 0.0, ask}, 0);
      if (!trial) break;
      (trial->Passed ? lo : hi) = ask;
      const auto step = static_cast<std::uint64_t>(config.Resolution.StepAt(lo));
      if (lo == config.MaxBurst || hi - lo <= step) break;
      ask = lo + (hi - lo) / 2;
    }
    if (!runner.Error().empty()) break;
    out.Longest.push_back(lo);
  }
  double sum = 0.0;
  for (std::uint64_t n : out.Longest) sum += static_cast<double>(n);
  out.Average = out.Longest.empty() ? 0.0 : sum / static_cast<double>(out.Longest.size());
  out.Trials = runner.Trials();
  out.Error = runner.Error();
  return out;
}

}  // namespace quillmere
