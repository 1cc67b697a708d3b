#include "IntervalLine.h"

#include <charconv>
#include <cstdio>

#include "NumberFormat.h"

namespace quillmere::cli {
namespace {

// Shortest text that reads back as the same double: scripts get the full figure.
std::string JsonNumber(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : "0";
}

}  // namespace

std::string IntervalLine(const TOptions& options, const TIntervalReport& r,
                         std::uint64_t elapsedMs) {
  const bool rx = options.Command == TCommand::Receive;
  std::string line;
  if (options.Json) {
    line = std::string("{\"mode\":\"") + (rx ? "rx" : "tx") +
           "\",\"interval\":" + std::to_string(r.Interval) + ",\"ms\":" + std::to_string(r.Ms) +
           ",\"datagrams\":" + std::to_string(r.Datagrams) + ",\"rate_mbps\":" + JsonNumber(r.Rate);
    if (rx) line += ",\"loss_pct\":" + JsonNumber(r.Loss);
    line += "}";
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f ", static_cast<double>(elapsedMs) / 1000.0);
    line = seconds + FormatFixed(r.Rate, 6, 4, ".") + " Mb/s";
    if (rx) line += "   " + FormatFixed(r.Loss, 5, 2, ".") + " %  Error";
  }
  return line + "\n";
}

}  // namespace quillmere::cli
