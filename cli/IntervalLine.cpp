#include "IntervalLine.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "DisplayText.h"

namespace quillmere::cli {
namespace {

// A figure in the shortest text that reads back as the same double; a whole one without a
// fraction ("0", not "0.0"), as scripts have always read it.
nlohmann::ordered_json Figure(double value) {
  if (std::abs(value) < 1e15 && value == std::trunc(value)) return static_cast<std::int64_t>(value);
  return value;
}

}  // namespace

std::string IntervalLine(const TOptions& options, const TIntervalReport& r,
                         std::uint64_t elapsedMs) {
  const bool rx = options.Command == TCommand::Receive;
  std::string line;
  if (options.Json) {
    // Keys in the order written: mode first, the figures last.
    nlohmann::ordered_json object = {{"mode", rx ? "rx" : "tx"},
                                     {"interval", r.Interval},
                                     {"ms", r.Ms},
                                     {"datagrams", r.Datagrams},
                                     {"rate_mbps", Figure(r.Rate)}};
    if (rx) object["loss_pct"] = Figure(r.Loss);
    line = object.dump();
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f ", static_cast<double>(elapsedMs) / 1000.0);
    line = seconds + (rx ? RxStatusText(r.Rate, r.Loss, ".") : TxStatusText(r.Rate, "."));
  }
  return line + "\n";
}

}  // namespace quillmere::cli
