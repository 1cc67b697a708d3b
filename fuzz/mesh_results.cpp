// SPDX-License-Identifier: MIT
// A mesh run's lines as the mesh reads them (its own, with the agent's figures inside): the
// first byte picks the exit code and where the lines go, the rest are the lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mesh/RunResults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::cli::mesh;
  if (size == 0) return 0;
  TRunLines run;
  run.Code = data[0] & 1;
  std::deque<std::string>& lines = (data[0] & 2) ? run.Err : run.Out;
  lines.emplace_back();
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  const TRunResult loss = ReadLossRun(run);
  // A share lost is a share.
  if (loss.LossRatio && !(*loss.LossRatio >= 0 && *loss.LossRatio <= 1)) __builtin_trap();
  (void)ReadThroughputRun(run);
  for (const std::string& line : run.Out) {
    bool interval = false;
    (void)ReadLatencyLine(line, interval);
  }
  return 0;
}
