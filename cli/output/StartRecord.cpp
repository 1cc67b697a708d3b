// SPDX-License-Identifier: MIT
#include "output/StartRecord.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "output/IntervalLine.h"

namespace quillmere::cli {
namespace {

using nlohmann::ordered_json;

ordered_json Seconds(const std::optional<double>& value) {
  return value ? JsonFigure(*value) : ordered_json();
}

const char* ModeOf(TCommand command) {
  switch (command) {
    case TCommand::Transmit:
      return "tx";
    case TCommand::Receive:
      return "rx";
    case TCommand::Search:
      return "search";
    default:
      return "info";
  }
}

// The clock of the send stamps, as the start record names it; null without stamps.
ordered_json StampClockName(const std::optional<TStampScale>& scale) {
  if (!scale) return nullptr;
  switch (*scale) {
    case TStampScale::Utc:
      return "realtime";
    case TStampScale::Tai:
      return "tai";
    default:
      return "monotonic";
  }
}

ordered_json Measuring(const TOptions& o, const std::string& xdpMode) {
  const TTestSettings& s = o.Settings;
  ordered_json settings;
  if (o.Command == TCommand::Transmit) {
    settings["dest"] = s.DestAddr;
    settings["broadcast"] = o.Broadcast;
    settings["size"] = s.FrameSize;
    settings["rate"] = s.PacketRate;
  }
  settings["refresh"] = s.RefreshTime;
  settings["local"] = s.LocalAddr;
  settings["duration"] = Seconds(o.DurationSeconds);
  settings["json"] = o.Json;
  settings["metrics"] = o.MetricsAddress ? ordered_json(*o.MetricsAddress) : ordered_json();
  settings["batch"] = s.Batch;
  if (o.Command == TCommand::Transmit) {
    settings["gso"] = s.Gso;
    settings["streams"] = o.Streams;
    settings["burst_ms"] = s.BurstMs;
    settings["timestamps"] = s.Timestamps.has_value();
    settings["timestamp_clock"] = StampClockName(s.Timestamps);
    settings["ping"] = o.Stamp.BesideFlood ? ordered_json{{"rate", o.Stamp.FloodPingRate},
                                                          {"port", o.Stamp.FloodPingPort}}
                                           : ordered_json();
  } else {
    settings["gro"] = s.Gro;
    settings["report"] = s.Report;
    settings["clocks_synced"] = s.ClocksSynced;
  }
  settings["idle"] = s.Idle == TIdle::Sleep ? "sleep" : s.Idle == TIdle::Hybrid ? "hybrid" : "spin";
  settings["xdp"] = xdpMode.empty() ? ordered_json() : ordered_json(xdpMode);
  return settings;
}

ordered_json Searching(const TOptions& o) {
  const TTestSettings& s = o.Settings;
  const TSearchPlan& p = o.Search;
  return {{"dest", s.DestAddr},
          {"local", s.LocalAddr},
          {"refresh", s.RefreshTime},
          {"json", o.Json},
          {"batch", s.Batch},
          {"gso", s.Gso},
          {"trial", JsonFigure(p.TrialSeconds)},
          {"min", JsonFigure(p.MinFps)},
          {"max", p.MaxFps ? JsonFigure(*p.MaxFps) : ordered_json()},
          {"tolerance", p.Tolerance},
          {"resolution", JsonFigure(p.Resolution.Value)},
          {"resolution_percent", p.Resolution.Percent},
          {"sizes", p.Sizes},
          {"settle", JsonFigure(p.SettleSeconds)},
          {"curve", p.Curve},
          {"burst", p.Burst},
          {"burst_repeat", p.BurstRepeats},
          {"burst_max", p.BurstMax ? ordered_json(*p.BurstMax) : ordered_json()}};
}

}  // namespace

std::string Rfc3339(TWallClock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count() % 1000));
  return text;
}

std::string StartLine(const TOptions& options, const std::string& version,
                      TWallClock::time_point at, const std::string& xdpMode) {
  const ordered_json object = {
      {"mode", ModeOf(options.Command)},
      {"start", true},
      {"version", version},
      {"time", Rfc3339(at)},
      {"settings", options.Command == TCommand::Search ? Searching(options) : Measuring(options, xdpMode)}};
  return object.dump() + "\n";
}

}  // namespace quillmere::cli
