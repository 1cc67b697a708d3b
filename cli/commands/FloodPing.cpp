// SPDX-License-Identifier: MIT
#include "commands/FloodPing.h"

#include <arpa/inet.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Endpoint.h"
#include "output/IntervalLine.h"
#include "output/StampLines.h"

namespace quillmere::cli {
namespace {

// No interval lines of their own: one interval is the whole phase.
constexpr std::int64_t Never = std::int64_t{1} << 62;

const stamp::TPingHooks& Quiet() {
  static const stamp::TPingHooks hooks{{},
                                       [](const stamp::TSessionFigures&, std::int64_t, bool) {}};
  return hooks;
}

std::optional<double> Added(const stamp::TPingResult& idle, const stamp::TPingResult& load,
                            double stamp::TDelaySummary::*figure) {
  if (!idle.Total.Rtt || !load.Total.Rtt) return std::nullopt;
  return (*load.Total.Rtt).*figure - (*idle.Total.Rtt).*figure;
}

nlohmann::ordered_json Phase(const stamp::TPingResult& r, std::int64_t ns) {
  const auto ms = static_cast<std::uint64_t>(ns / 1000000);
  nlohmann::ordered_json o = PingObject(r.Total, TLineTime{0, ms, ms});
  o.erase("mode");
  o.erase("summary");
  return o;
}

}  // namespace

TFloodPing::TFloodPing(const TOptions& o, stamp::TStampSockets& sockets) : FSockets(sockets) {
  // Of the flood's family, as its destination is.
  FConfig.Dest = EndpointOf(o.Stamp.Dest, static_cast<std::uint16_t>(o.Stamp.FloodPingPort), {});
  FConfig.Local = EndpointOf(o.Settings.LocalAddr, 0, AnyAddress(FConfig.Dest.Family(), 0));
  FConfig.Rate = o.Stamp.FloodPingRate;
  // Marked as the flood is, so that it meets the queue the flood fills.
  FConfig.Marking = {o.Settings.Path.Tos, o.Settings.Path.Ttl};
  FConfig.RefreshNs = Never;
  FReflector = AddressAndPort(FConfig.Dest);
}

TFloodPing::~TFloodPing() { StopLoad(); }

std::string TFloodPing::Idle(const std::atomic<bool>* interrupted) {
  stamp::TSendConfig c = FConfig;
  c.DurationNs = IdleNs;
  c.GraceNs = IdleNs / 2;
  FIdle = stamp::RunSessionSender(c, FSockets, interrupted, Quiet());
  if (!FIdle.Error.empty()) return "--ping: " + FIdle.Error;
  if (FIdle.Total.Sent > 0 && FIdle.Total.Received == 0)
    return "--ping: " + NoReplyText(FReflector, FIdle.Counts);
  return {};
}

void TFloodPing::StartLoad() {
  FLoadStart = std::chrono::steady_clock::now();
  FLoad = std::thread(
      [this] { FLoaded = stamp::RunSessionSender(FConfig, FSockets, &FStop, Quiet()); });
}

void TFloodPing::StopLoad() {
  FStop = true;
  if (!FLoad.joinable()) return;
  FLoad.join();
  FLoadNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                 FLoadStart)
                .count();
}

nlohmann::ordered_json TFloodPing::Object() const {
  const auto added = [this](double stamp::TDelaySummary::*figure) {
    const std::optional<double> ms = Added(FIdle, FLoaded, figure);
    return ms ? JsonFigure(*ms) : nlohmann::ordered_json();
  };
  return {{"reflector", FReflector},
          {"idle", Phase(FIdle, IdleNs)},
          {"load", Phase(FLoaded, FLoadNs)},
          {"added_ms",
           {{"median", added(&stamp::TDelaySummary::Median)},
            {"p99", added(&stamp::TDelaySummary::P99)}}}};
}

std::string TFloodPing::Text() const {
  std::string text = PingPhaseText("idle", FIdle.Total) + PingPhaseText("load", FLoaded.Total);
  const auto median = Added(FIdle, FLoaded, &stamp::TDelaySummary::Median);
  const auto p99 = Added(FIdle, FLoaded, &stamp::TDelaySummary::P99);
  if (median && p99) {
    char line[96];
    std::snprintf(line, sizeof line, "    ping under load adds %.3f ms median, %.3f ms p99\n",
                  *median, *p99);
    text += line;
  }
  return text;
}

}  // namespace quillmere::cli
