// SPDX-License-Identifier: MIT
// The searches' common step: settle, run one trial, judge it, hand it to the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "search/Trial.h"

namespace quillmere {

struct TTrialRecord {
  int Number = 0;  // 1 for the first trial of a search
  TTrialAsk Ask;
  TTrialResult Result;
  bool Limited = false;  // the sender's side held the offered rate clearly below the ask, or
                         // fell behind its pace (Result.Stalled)
  bool Passed = false;   // lost no more than the tolerance, at the rate asked
};

using TTrialSink = std::function<void(const TTrialRecord&)>;

inline constexpr int StalledRepeats = 2;

class TTrialRunner {
 public:
  TTrialRunner(TTrialPath& path, double settleSeconds, const TTrialSink& sink)
      : FPath(path), FSettle(settleSeconds), FSink(sink) {}

  // The judged trial, or none once the path failed (Error() says why; later calls do nothing).
  // A trial passes when it lost at most `tolerance` and the sender offered the rate asked. One
  // whose sender stalled, or whose receiver restarted, is handed to the sink as not judged
  // (limited) and run again, StalledRepeats times at most; the last one is returned.
  std::optional<TTrialRecord> Run(const TTrialAsk& ask, std::uint64_t tolerance);

  int Trials() const { return FTrials; }
  const std::string& Error() const { return FError; }

 private:
  TTrialPath& FPath;
  const double FSettle;
  const TTrialSink& FSink;
  int FTrials = 0;
  std::string FError;
};

}  // namespace quillmere
