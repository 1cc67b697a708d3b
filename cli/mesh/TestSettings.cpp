// SPDX-License-Identifier: MIT
#include "mesh/TestSettings.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace quillmere::cli::mesh {
namespace {

using nlohmann::json;

// A loss test without a duration would send until the agent stops.
constexpr double LossSeconds = 10.0;
// A line a minute of the reflector's counts, as quillmere-reflect.service writes them.
constexpr std::int32_t ReflectRefresh = 60;

// What a latency and a throughput test may set: how it measures, never where it goes (the
// loss test's are what an agent's request may carry).
constexpr std::string_view LatencyKeys[] = {"rate", "size", "refresh"};
constexpr std::string_view ThroughputKeys[] = {"sizes",      "min",   "max",    "tolerance",
                                               "resolution", "trial", "settle", "refresh",
                                               "port",       "batch", "gso"};

template <std::size_t N>
std::string OnlyKeys(const json& settings, const std::string_view (&keys)[N], const char* type) {
  for (const auto& [key, value] : settings.items()) {
    if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys))
      return std::string("a ") + type + " test has no setting \"" + key + "\"";
  }
  return {};
}

// The peer's agent, and the key it holds where the file names one.
void ToTheAgent(json& forced, const THost& peer) {
  forced["agent"] = peer.Address + ":" + std::to_string(peer.AgentPort);
  if (!peer.KeyFile.empty()) forced["key_file"] = peer.KeyFile;
}

TParsed Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

TParsed RunOptionsOf(const TTest& test, const THost& self, const THost& peer) {
  json forced = {{"dest", peer.Address}, {"local", self.Address}, {"json", true}};
  switch (test.Type) {
    case TTestType::Loss:
      ToTheAgent(forced, peer);
      if (!test.Settings.contains("duration")) forced["duration"] = LossSeconds;
      return ParseSettings(TCommand::Transmit, test.Settings, forced);
    case TTestType::Throughput: {
      if (std::string refusal = OnlyKeys(test.Settings, ThroughputKeys, "throughput");
          !refusal.empty())
        return Refuse(refusal);
      ToTheAgent(forced, peer);
      forced.update(test.Settings);
      return ParseSettings(TCommand::Search, json::object(), forced);
    }
    case TTestType::Latency: {
      if (std::string refusal = OnlyKeys(test.Settings, LatencyKeys, "latency"); !refusal.empty())
        return Refuse(refusal);
      forced["port"] = peer.StampPort;
      forced.update(test.Settings);
      return ParseSettings(TCommand::Ping, json::object(), forced);
    }
  }
  return Refuse("no such test");
}

std::string CheckSettings(const TTest& test) {
  THost self, peer;
  self.Address = "192.0.2.1";
  peer.Address = "192.0.2.2";
  return RunOptionsOf(test, self, peer).Error;
}

TParsed ReflectorOptionsOf(const THost& self, std::int64_t maxRate) {
  return ParseSettings(TCommand::Reflect, json::object(),
                       {{"port", self.StampPort},
                        {"local", self.Address},
                        {"max_rate", maxRate},
                        {"refresh", ReflectRefresh},
                        {"json", true}});
}

}  // namespace quillmere::cli::mesh
