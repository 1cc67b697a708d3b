// SPDX-License-Identifier: MIT
#include "mesh/RunResults.h"

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace quillmere::cli::mesh {
namespace {

using nlohmann::json;

// The agent's refusal when its places are taken, as its client reports it.
constexpr const char* BusyWord = "busy: ";
constexpr const char* OwnPrefix = "quillmere-cli: ";
constexpr std::size_t LongestSaid = 200;

// Text that is not a JSON object gives a null value, since the third argument turns a parse error
// into a discarded value instead of an exception. The helpers below find no key in that null, so
// their callers need no check of their own.
json Parsed(const std::string& line) {
  json o = json::parse(line, nullptr, false);
  return o.is_object() ? o : json();
}

std::optional<std::uint64_t> Count(const json& o, const char* key) {
  const auto v = o.find(key);
  // A whole number from 0 up passes; -1, 2.5 or a number in quotes counts as absent.
  if (v == o.end() || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<double> Number(const json& o, const char* key) {
  const auto v = o.find(key);
  if (v == o.end() || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool Is(const json& o, const char* key, const char* text) {
  const auto v = o.find(key);
  return v != o.end() && v->is_string() && v->get<std::string>() == text;
}

bool True(const json& o, const char* key) {
  const auto v = o.find(key);
  return v != o.end() && v->is_boolean() && v->get<bool>();
}

// The run's reason for failing: its last line on standard error, else its exit code.
TRunResult Failed(const TRunLines& run, std::string why = {}) {
  if (why.empty()) {
    // Goes from the last line back to the nearest one that is not empty; a reason given by the
    // caller skips this search.
    for (auto line = run.Err.rbegin(); line != run.Err.rend() && why.empty(); ++line) why = *line;
    if (why.rfind(OwnPrefix, 0) == 0) why.erase(0, std::string(OwnPrefix).size());
    if (why.empty()) why = "exit " + std::to_string(run.Code);
  }
  if (why.size() > LongestSaid) why = why.substr(0, LongestSaid) + "...";
  // Busy is judged from the whole of standard error, so a reason passed in by the caller does not
  // hide a refusal.
  return {SaysBusy(run.Err) ? TOutcome::Busy : TOutcome::Failed, std::move(why), {}, {}};
}

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

bool SaysBusy(const std::deque<std::string>& err) {
  for (const std::string& line : err) {
    // Both must be on one line: the prefix at its very start, the busy word anywhere in it.
    if (line.rfind(OwnPrefix, 0) == 0 && line.find(BusyWord) != std::string::npos) return true;
  }
  return false;
}

TRunResult ReadLossRun(const TRunLines& run) {
  if (run.Code != 0) return Failed(run);
  // Read from the end, so that the last summary counts if there are several.
  for (auto line = run.Out.rbegin(); line != run.Out.rend(); ++line) {
    const json o = Parsed(*line);
    if (!Is(o, "mode", "tx") || !True(o, "summary")) continue;
    // Both ends' counts, as the run with the agent sets them beside each other.
    const auto ends = o.find("both_ends");
    if (ends == o.end() || !ends->is_object())
      return Failed(run, "the agent's summary did not come");
    const std::optional<std::uint64_t> sent = Count(*ends, "sent"), lost = Count(*ends, "lost");
    const std::optional<double> pct = Number(*ends, "loss_pct");
    if (!sent || !lost || *sent == 0) return Failed(run, "nothing was sent");
    if (!pct || *pct < 0 || *pct > 100) return Failed(run, "no share lost in the summary");
    // The ratio comes from loss_pct; the lost count is for the text alone. With 2.5 percent, 25
    // lost of 1000 sent, the ratio is 0.025 and the text "loss 0.0250 (25 of 1000)".
    const double ratio = *pct / 100.0;
    return {TOutcome::Measured,
            "loss " + Fixed(ratio, 4) + " (" + std::to_string(*lost) + " of " +
                std::to_string(*sent) + ")",
            ratio,
            {}};
  }
  return Failed(run, "no summary");
}

TRunResult ReadThroughputRun(const TRunLines& run) {
  if (run.Code != 0) return Failed(run);
  TRunResult result{TOutcome::Measured, {}, {}, {}};
  for (const std::string& line : run.Out) {
    const json o = Parsed(line);
    if (!Is(o, "mode", "search") || !True(o, "result")) continue;
    const std::optional<double> size = Number(o, "size");
    const std::optional<double> mbps = Number(o, "throughput_mbps");
    // The bounds keep the cast below in range. A line outside them, or without either figure, is
    // passed over and does not fail the run.
    if (!size || !mbps || *size < 1 || *size > 65535) continue;
    // One size without a passing rate fails the whole run, and the sizes gathered before it are
    // dropped.
    if (!True(o, "found"))
      return Failed(run, "no rate passed at " + Fixed(*size, 0) + " B, not even the least");
    // Megabits become bits: 812.5 at size 1518 is stored as 812500000 and said as "812.500 Mb/s at
    // 1518 B".
    result.Throughput.push_back({static_cast<std::int32_t>(*size), *mbps * 1e6});
    result.Said +=
        (result.Said.empty() ? "" : ", ") + Fixed(*mbps, 3) + " Mb/s at " + Fixed(*size, 0) + " B";
  }
  if (result.Throughput.empty()) return Failed(run, "no result");
  return result;
}

std::optional<TMeshMetrics::TRoundTrips> ReadLatencyLine(const std::string& line, bool& interval) {
  const json o = Parsed(line);
  // Set before the figures are looked at: true with an empty return is an interval that failed,
  // false a line of another kind.
  interval = Is(o, "mode", "ping") && o.contains("interval") && !True(o, "summary");
  if (!interval) return std::nullopt;
  const auto rtt = o.find("rtt_ms");
  if (rtt == o.end() || !rtt->is_object() || Count(o, "received").value_or(0) == 0)
    return std::nullopt;
  const double ms = 1e-3;
  const auto at = [&](const char* key) { return Number(*rtt, key); };
  const auto min = at("min"), median = at("median"), p90 = at("p90"), p99 = at("p99"),
             p999 = at("p999"), max = at("max");
  // All six figures or none, so that a partly filled interval is not passed on.
  if (!min || !median || !p90 || !p99 || !p999 || !max) return std::nullopt;
  return TMeshMetrics::TRoundTrips{*min * ms, *median * ms, *p90 * ms,
                                   *p99 * ms, *p999 * ms,   *max * ms};
}

}  // namespace quillmere::cli::mesh
