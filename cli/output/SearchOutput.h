// SPDX-License-Identifier: MIT
// What quillmere-cli search prints: a line per trial and per result as they come, a table at
// the end. Text, or with --json one JSON object a line (no table).
#pragma once

#include <iosfwd>

#include "search/SearchPlan.h"

namespace quillmere::cli {

class TSearchOutput final : public TSearchSink {
 public:
  TSearchOutput(std::ostream& out, bool json) : FOut(out), FJson(json) {}

  void Trial(std::int32_t size, const char* phase, const TTrialRecord& trial) override;
  void Throughput(const TSizeResult& result) override;
  void Curve(const TSizeResult& result) override;
  void Burst(const TSizeResult& result) override;
  // Text only: one row per size, throughput and, where searched, the average burst.
  void Table(const std::vector<TSizeResult>& results);

 private:
  void Line(const std::string& line);

  std::ostream& FOut;
  const bool FJson;
};

}  // namespace quillmere::cli
