// SPDX-License-Identifier: MIT
#include "options/SearchOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "Settings.h"
#include "search/ReportedPath.h"
#include "wire/Frame.h"

namespace quillmere::cli {
namespace {

std::optional<double> ReadNumber(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ReadCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

TOptionReader::TRead Rate(const std::string& name, double& into) {
  return [&into, name](const std::string& text) {
    const auto v = ReadNumber(text);
    if (!v || *v <= 0 || *v > MaxSearchFps)
      return name + " needs frames per second above 0, at most 1e8";
    into = *v;
    return std::string();
  };
}

TOptionReader::TRead Count(const std::string& name, std::uint64_t least, std::uint64_t& into) {
  return [&into, name, least](const std::string& text) {
    const auto v = ReadCount(text);
    if (!v || *v < least)
      return name + " needs a whole number of at least " + std::to_string(least);
    into = *v;
    return std::string();
  };
}

// A number from `least` (or above it) up to `most`, or the refusal.
TOptionReader::TRead Within(double least, bool withLeast, double most, std::string refusal,
                            double& into) {
  return [&into, least, withLeast, most, refusal = std::move(refusal)](const std::string& text) {
    const auto v = ReadNumber(text);
    if (!v || *v < least || (!withLeast && *v == least) || *v > most) return refusal;
    into = *v;
    return std::string();
  };
}

// "0.1%" a share of the rate found, "500" frames per second.
std::string ReadResolution(const std::string& text, TResolution& into) {
  const bool percent = !text.empty() && text.back() == '%';
  const auto v = ReadNumber(percent ? text.substr(0, text.size() - 1) : text);
  if (!v || *v <= 0 || (percent && *v >= 100))
    return "--resolution needs a share of the rate (0.1%) or frames per second (500)";
  into = {*v, percent};
  return {};
}

// Frame sizes as given; the rule that knows the family raises those below its smallest trial
// frame (SearchSizesOf).
std::string ReadSizes(const std::string& text, std::vector<std::int32_t>& into) {
  std::vector<std::int32_t> sizes;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    const auto v = ReadCount(part);
    if (!v || *v == 0 || *v > static_cast<std::uint64_t>(MaxFrameSize))
      return "--sizes needs frame sizes up to " + std::to_string(MaxFrameSize) +
             " bytes, joined by commas, not " + (part.empty() ? "an empty one" : part);
    sizes.push_back(static_cast<std::int32_t>(*v));
    if (comma == text.size()) break;
    at = comma + 1;
  }
  into = sizes;
  return {};
}

// A default as the help writes it: "10", "0.5".
std::string Shortest(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return {text, written.ptr};
}

}  // namespace

void DeclareSearchPlan(TOptionReader& reader, TSearchPlan& plan) {
  reader
      .AddValue(
          "--trial",
          Within(0, false, 1e6, "--trial needs seconds above 0, at most 1e6", plan.TrialSeconds),
          [&plan] { return nlohmann::ordered_json(plan.TrialSeconds); })
      .Help("SECONDS", "length of each trial")
      .Range("--refresh and 0.2 s or more, at most 1e6")
      .Default(Shortest(plan.TrialSeconds));
  reader
      .AddValue("--min", Rate("--min", plan.MinFps),
                [&plan] { return nlohmann::ordered_json(plan.MinFps); })
      .Help("FPS", "lowest rate searched")
      .Range("above 0, at most 1e8")
      .Default(Shortest(plan.MinFps));
  reader
      .AddValue(
          "--max",
          [&plan](const std::string& text) {
            double fps = 0;
            std::string refusal = Rate("--max", fps)(text);
            if (refusal.empty()) plan.MaxFps = fps;
            return refusal;
          },
          [&plan] {
            return plan.MaxFps ? nlohmann::ordered_json(*plan.MaxFps) : nlohmann::ordered_json();
          })
      .Help("FPS", "highest rate searched, and the first trial's")
      .Range("above 0, at most 1e8")
      .Default(
          "one first trial at the link's rate where the interface tells its speed, else the "
          "faster of two at full speed (give --max on a live LAN)");
  reader
      .AddValue("--tolerance", Count("--tolerance", 0, plan.Tolerance),
                [&plan] { return nlohmann::ordered_json(plan.Tolerance); })
      .Help("N", "datagrams a trial may lose and pass")
      .Range("0 or more")
      .Default(std::to_string(plan.Tolerance));
  reader
      .AddValue(
          "--resolution",
          [&plan](const std::string& text) { return ReadResolution(text, plan.Resolution); },
          [&plan] {
            return Shortest(plan.Resolution.Value) + (plan.Resolution.Percent ? "%" : "");
          })
      .Help("R", "the search ends within R of the rate found")
      .Range("a share such as 0.1%, or frames per second such as 500")
      .Default("0.1%");
  reader
      .AddValue(
          "--sizes", [&plan](const std::string& text) { return ReadSizes(text, plan.Sizes); },
          [&plan] { return nlohmann::ordered_json(plan.Sizes); })
      .Help("B,B,...", "frame sizes searched one after the other; below " +
                           std::to_string(SmallestFrame(false, TPayloadUse::Cookie)) +
                           " (IPv6: " + std::to_string(SmallestFrame(true, TPayloadUse::Cookie)) +
                           "), the smallest with room for the trial's cookie, searched as that")
      .Range("up to " + std::to_string(MaxFrameSize))
      .Default(std::to_string(plan.Sizes.front()));
  reader
      .AddValue("--settle",
                Within(0, true, 3600, "--settle needs seconds from 0 to 3600", plan.SettleSeconds),
                [&plan] { return nlohmann::ordered_json(plan.SettleSeconds); })
      .Help("SECONDS", "pause between trials")
      .Range("0..3600")
      .Default(Shortest(plan.SettleSeconds));
  reader.Flag("--curve", plan.Curve)
      .Help("add the loss at 100, 90, ... % of the maximum until two steps lose nothing");
  reader.Flag("--burst", plan.Burst).Help("add the longest burst at full speed that loses nothing");
  reader
      .AddValue(
          "--burst-repeat",
          [&plan](const std::string& text) {
            std::uint64_t n = 0;
            std::string refusal = Count("--burst-repeat", 1, n)(text);
            if (refusal.empty() && n > 1000000) refusal = "--burst-repeat takes at most 1000000";
            if (refusal.empty()) plan.BurstRepeats = static_cast<int>(n);
            return refusal;
          },
          [&plan] { return nlohmann::ordered_json(plan.BurstRepeats); })
      .Help("N", "times the burst is searched")
      .Range("1..1000000")
      .Default(std::to_string(plan.BurstRepeats));
  reader
      .AddValue(
          "--burst-max",
          [&plan](const std::string& text) {
            std::uint64_t n = 0;
            std::string refusal = Count("--burst-max", 1, n)(text);
            if (refusal.empty() && n > MaxBurstFrames)
              refusal = "--burst-max takes at most " + std::to_string(MaxBurstFrames);
            if (refusal.empty()) plan.BurstMax = n;
            return refusal;
          },
          [&plan] {
            return plan.BurstMax ? nlohmann::ordered_json(*plan.BurstMax)
                                 : nlohmann::ordered_json();
          })
      .Help("N", "the longest burst tried, in frames")
      .Range("1 to " + std::to_string(MaxBurstFrames))
      .Default("the frames of 2 s at the maximum");
}

std::string CheckSearchPlan(const TSearchPlan& plan, std::int32_t refreshSeconds) {
  if (plan.MaxFps && plan.MinFps >= *plan.MaxFps) return "--min must be below --max";
  const double least = ShortestTrialMs(static_cast<std::uint32_t>(refreshSeconds) * 1000u) / 1000.0;
  if (plan.TrialSeconds < least)
    return "--trial needs at least " + Shortest(least) + " s with --refresh " +
           std::to_string(refreshSeconds) +
           ": the receiver reports on a trial once it has heard it in two of its intervals";
  return {};
}

}  // namespace quillmere::cli
