// The searches' common step: settle, run one trial, judge it, hand it to the sink.
#pragma once

#include <optional>
#include <string>

#include "RateSearch.h"

namespace quillmere {

class TTrialRunner {
 public:
  TTrialRunner(TTrialPath& path, double settleSeconds, const TTrialSink& sink)
      : FPath(path), FSettle(settleSeconds), FSink(sink) {}

  // The judged trial, or none once the path failed (Error() says why; later calls do nothing).
  // A trial passes when it lost at most `tolerance` and the sender offered the rate asked.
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
