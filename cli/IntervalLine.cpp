#include "IntervalLine.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "DisplayText.h"

namespace quillmere::cli {

nlohmann::ordered_json JsonFigure(double value) {
  if (std::abs(value) < 1e15 && value == std::trunc(value)) return static_cast<std::int64_t>(value);
  return value;
}

const char* SendPathName(TSendPath path) {
  switch (path) {
    case TSendPath::Gso:
      return "gso";
    case TSendPath::Batch:
      return "batch";
    case TSendPath::Single:
      break;
  }
  return "single";
}

std::string SecondsText(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
  return text;
}

nlohmann::ordered_json IntervalObject(bool rx, const TIntervalReport& r) {
  // Keys in the order written: mode first, the figures last.
  nlohmann::ordered_json object = {{"mode", rx ? "rx" : "tx"},
                                   {"interval", r.Interval},
                                   {"ms", r.Ms},
                                   {"datagrams", r.Datagrams},
                                   {"rate_mbps", JsonFigure(r.Rate)}};
  if (rx) object["loss_pct"] = JsonFigure(r.Loss);
  if (!rx) {
    object["refused"] = r.Refused;
    object["path"] = SendPathName(r.Path);
  }
  return object;
}

std::string IntervalText(bool rx, const TIntervalReport& r, std::uint64_t elapsedMs) {
  return SecondsText(elapsedMs) + " " +
         (rx ? RxStatusText(r.Rate, r.Loss, ".") : TxStatusText(r.Rate, "."));
}

std::string IntervalLine(bool json, const TIntervalReport& r, std::uint64_t elapsedMs) {
  return (json ? IntervalObject(false, r).dump() : IntervalText(false, r, elapsedMs)) + "\n";
}

std::string TxSummaryLine(bool json, std::uint64_t ms, std::uint64_t datagrams,
                          std::uint64_t refused, TSendPath path) {
  if (json) {
    const nlohmann::ordered_json object = {
        {"mode", "tx"},
        {"summary", true},
        {"seconds", JsonFigure(static_cast<double>(ms) / 1000.0)},
        {"datagrams", datagrams},
        {"refused", refused},
        {"path", SendPathName(path)}};
    return object.dump() + "\n";
  }
  return "--- tx summary: " + SecondsText(ms) + " s, " + std::to_string(datagrams) +
         " datagrams, " + std::to_string(refused) + " refused, path " + SendPathName(path) + "\n";
}

}  // namespace quillmere::cli
