// SPDX-License-Identifier: MIT
#include "FakePath.h"

#include <algorithm>
#include <cmath>

namespace quillmere::test {

TTrialOutcome TFakePath::Run(const TTrialAsk& ask) {
  Events.push_back("run " +
                   std::to_string(ask.Burst > 0 ? static_cast<double>(ask.Burst) : ask.RateFps));
  if (FailAfter >= 0 && FRuns >= FailAfter) return {std::nullopt, FailText};
  ++FRuns;
  TTrialResult r;
  if (ask.Burst > 0) {
    if (ask.Burst > FLongestAsk) {
      FLongestAsk = ask.Burst;
    } else if (ask.Burst == FLongestAsk) {
      ++FRepetition;
    }
    const std::size_t at = std::min(FRepetition, Buffers.size() - 1);
    r.Sent = ask.Burst;
    r.Lost = ask.Burst > Buffers[at] ? ask.Burst - Buffers[at] : 0;
    return {r, ""};
  }
  r.OfferedFps = ask.RateFps > 0 ? std::min(ask.RateFps, SenderCapFps) : SenderCapFps;
  if (ask.RateFps <= 0 && !FullSpeedFps.empty())
    r.OfferedFps = FullSpeedFps[std::min(FFullSpeed++, FullSpeedFps.size() - 1)];
  r.Sent = static_cast<std::uint64_t>(std::llround(r.OfferedFps * ask.Seconds));
  const double carried = std::floor(CarriesFps * ask.Seconds);
  const std::uint64_t over =
      static_cast<double>(r.Sent) > carried ? r.Sent - static_cast<std::uint64_t>(carried) : 0;
  const bool alsoLoses =
      std::find(AlsoLosesAtFps.begin(), AlsoLosesAtFps.end(), ask.RateFps) != AlsoLosesAtFps.end();
  r.Lost = std::min(r.Sent, over + NoiseLost + (alsoLoses ? 1 : 0));
  if (ask.RateFps > 0 && Stalls > 0) {
    --Stalls;
    (Restarts ? r.ReceiverRestarted : r.Stalled) = true;
    r.Lost = r.Sent / 10;
  }
  return {r, ""};
}

void TFakePath::Settle(double seconds) { Events.push_back("settle " + std::to_string(seconds)); }

}  // namespace quillmere::test
