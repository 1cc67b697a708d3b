// SPDX-License-Identifier: MIT
#include "search/SearchPlan.h"

#include <algorithm>

#include "search/TrialWatch.h"
#include "wire/Frame.h"

namespace quillmere {

std::uint32_t ShortestTrialMs(std::uint32_t refreshMs) { return MinTrialMs(refreshMs); }

double LinkFps(double mbps, std::int32_t frameSize) {
  return mbps * 1e6 / 8.0 /
         static_cast<double>(frameSize + static_cast<std::int32_t>(WireOverhead));
}

std::vector<std::int32_t> SearchedSizes(const std::vector<std::int32_t>& sizes, bool ipv6) {
  std::vector<std::int32_t> searched;
  for (const std::int32_t given : sizes) {
    const std::int32_t size = std::max(given, SmallestFrame(ipv6, TPayloadUse::Cookie));
    if (std::find(searched.begin(), searched.end(), size) == searched.end())
      searched.push_back(size);
  }
  return searched;
}
namespace {

// Seconds of traffic at the maximum rate that the longest burst asked lasts by default.
constexpr double BurstSecondsAtMax = 2.0;
// Full-speed trials that set the maximum: one sample is noisy (two identical runs through one
// shaper gave 3871 and 4133 fps), and a maximum set too low hides every rate above it.
constexpr int MaximumSamples = 2;

struct TSizeRun {
  const TSearchPlan& Plan;
  TTrialPath& Path;
  TSearchSink& Sink;
  std::int32_t Size;
  bool& Settle;  // a trial of the run came before

  TTrialSink For(const char* phase) {
    return [this, phase](const TTrialRecord& t) { Sink.Trial(Size, phase, t); };
  }

  // Each search settles between its own trials; this settles before its first.
  void Begin() {
    if (Settle) Path.Settle(Plan.SettleSeconds);
    Settle = true;
  }

  // The maximum rate, and what its trials delivered where every one of them failed.
  std::string Maximum(double& maxFps, std::optional<double>& delivered) {
    delivered.reset();
    if (Plan.MaxFps) {
      maxFps = *Plan.MaxFps;
      return {};
    }
    // RFC 2544 starts at the medium's maximum rate, never beyond it: one trial at the link's
    // rate where it tells its speed (a sender that cannot keep it sends what it can), else two
    // at full speed.
    const double ceiling = Plan.LinkMbps ? LinkFps(*Plan.LinkMbps, Size) : 0.0;
    const int samples = ceiling > 0.0 ? 1 : MaximumSamples;
    maxFps = 0.0;
    double deliveredSum = 0.0;
    bool allFailed = true;
    for (int sample = 1; sample <= samples; ++sample) {
      Begin();
      const TTrialAsk ask{ceiling, Plan.TrialSeconds, 0};
      const TTrialOutcome o = Path.Run(ask);
      if (!o.Result) return o.Error;
      const TTrialResult& r = *o.Result;
      TTrialRecord record;
      record.Number = sample;
      record.Ask = ask;
      record.Result = r;
      record.Passed = r.Lost <= Plan.Tolerance;
      Sink.Trial(Size, "max", record);
      maxFps = std::max(maxFps, r.OfferedFps);
      allFailed = allFailed && !record.Passed && r.Lost < r.Sent;
      if (allFailed) deliveredSum += r.OfferedFps * static_cast<double>(r.Sent - r.Lost) / r.Sent;
    }
    if (maxFps <= 0.0) return "the sender sent nothing at full speed";
    if (allFailed) delivered = deliveredSum / samples;
    return {};
  }
};

// True (and the run's error set) when a search stopped on a failed trial.
bool Stopped(const std::string& error, TPlanResult& out) {
  if (error.empty()) return false;
  out.Error = error;
  return true;
}

}  // namespace

TPlanResult RunSearchPlan(const TSearchPlan& plan, const TPathFor& pathFor, TSearchSink& sink) {
  TPlanResult out;
  bool settle = false;
  for (const std::int32_t size : plan.Sizes) {
    const std::unique_ptr<TTrialPath> path = pathFor(size);
    TSizeRun run{plan, *path, sink, size, settle};
    TSizeResult result;
    result.Size = size;
    std::optional<double> delivered;
    if (Stopped(run.Maximum(result.MaxFps, delivered), out)) return out;

    run.Begin();
    const TThroughputConfig search{plan.MinFps,    result.MaxFps,   plan.TrialSeconds,
                                   plan.Tolerance, plan.Resolution, plan.SettleSeconds,
                                   delivered};
    result.Throughput = SearchThroughput(*path, search, run.For("search"));
    if (Stopped(result.Throughput.Error, out)) return out;
    sink.Throughput(result);

    if (plan.Curve) {
      run.Begin();
      result.Curve = LossCurve(*path, {result.MaxFps, plan.TrialSeconds, 10.0, plan.SettleSeconds},
                               run.For("curve"));
      if (Stopped(result.Curve->Error, out)) return out;
      sink.Curve(result);
    }
    if (plan.Burst) {
      run.Begin();
      const std::uint64_t longest =
          plan.BurstMax.value_or(static_cast<std::uint64_t>(result.MaxFps * BurstSecondsAtMax));
      result.Burst = SearchBackToBack(
          *path,
          {longest > 0 ? longest : 1, plan.BurstRepeats, plan.Resolution, plan.SettleSeconds},
          run.For("burst"));
      if (Stopped(result.Burst->Error, out)) return out;
      sink.Burst(result);
    }
    out.Sizes.push_back(result);
  }
  return out;
}

}  // namespace quillmere
