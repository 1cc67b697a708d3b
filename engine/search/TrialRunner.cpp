// SPDX-License-Identifier: MIT
#include "search/TrialRunner.h"

namespace quillmere {

std::optional<TTrialRecord> TTrialRunner::Run(const TTrialAsk& ask, std::uint64_t tolerance) {
  for (int attempt = 0;; ++attempt) {
    if (!FError.empty()) return std::nullopt;
    // The first trial finds the path at rest; every later one waits for it to settle.
    if (FTrials > 0) FPath.Settle(FSettle);
    const TTrialOutcome outcome = FPath.Run(ask);
    if (!outcome.Result) {
      FError = outcome.Error.empty() ? "the trial failed" : outcome.Error;
      return std::nullopt;
    }
    TTrialRecord record;
    record.Number = ++FTrials;
    record.Ask = ask;
    record.Result = *outcome.Result;
    const bool unmeasured = record.Result.Stalled || record.Result.ReceiverRestarted;
    record.Limited = unmeasured || SenderLimited(ask, record.Result);
    record.Passed = !record.Limited && record.Result.Lost <= tolerance;
    if (FSink) FSink(record);
    if (!unmeasured || attempt == StalledRepeats) return record;
  }
}

}  // namespace quillmere
