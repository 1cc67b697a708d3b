// SPDX-License-Identifier: MIT
#include "agent/server/AgentRequest.h"

#include <charconv>

#include "options/CommandLine.h"

namespace quillmere::cli::agent {
namespace {

TWorkerRun Refuse(std::string why) { return {{}, std::move(why), {}}; }

// "2.5", "300": seconds as the log writes them.
std::string SecondsText(double seconds) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, seconds);
  return {text, written.ptr};
}

TWorkerRun OneRun(const nlohmann::json& request, const TAgentLimits& limits,
                  const std::string& peer, const std::string& local) {
  const auto kind = request.find("request");
  const std::string name =
      kind != request.end() && kind->is_string() ? kind->get<std::string>() : "";
  if (name != "rx" && name != "tx") return Refuse("unknown request (rx, tx or bidir)");
  const bool transmit = name == "tx";
  nlohmann::json carried = request;
  carried.erase("request");
  // A run goes toward the client only: a transmitter sends to it, a receiver listens on the
  // address it reached us on. Without a duration, a run lasts as long as the agent allows,
  // unless the client stops it.
  nlohmann::json forced = {{"json", true}};
  forced[transmit ? "dest" : "local"] = transmit ? peer : local;
  if (!carried.contains("duration")) forced["duration"] = limits.MaxDuration;
  const TParsed parsed =
      ParseSettings(transmit ? TCommand::Transmit : TCommand::Receive, carried, forced);
  if (!parsed.Options) return Refuse(parsed.Error);
  TOptions o = *parsed.Options;
  const double duration = o.DurationSeconds.value_or(limits.MaxDuration);
  if (duration > limits.MaxDuration)
    return Refuse("a duration beyond this agent's limit of " + SecondsText(limits.MaxDuration) +
                  " s");
  std::string summary = name + " for " + SecondsText(duration) + " s";
  if (transmit) {
    const auto rate = static_cast<std::uint64_t>(o.Settings.PacketRate);
    if (limits.MaxRate > 0 && (rate == 0 || rate > limits.MaxRate))
      return Refuse("a rate beyond this agent's limit of " + std::to_string(limits.MaxRate) +
                    " fps (full speed included)");
    summary += " at " + (rate == 0 ? std::string("full speed") : std::to_string(rate) + " fps") +
               " to " + peer;
  } else {
    // The receiver outlasts what was asked by a guard time, so that the last datagrams of its
    // sender, which starts later, are in; its client stops it sooner.
    o.DurationSeconds = duration + ReceiverGuard;
    summary += " on " + local + " (and a guard of " + SecondsText(ReceiverGuard) + " s)";
  }
  return {{{"", o}}, {}, summary};
}

}  // namespace

TWorkerRun WorkerRunFor(const nlohmann::json& request, const TAgentLimits& limits,
                        const std::string& peer, const std::string& local) {
  if (!request.is_object()) return Refuse("a request is a JSON object");
  const auto kind = request.find("request");
  if (kind == request.end() || !kind->is_string() || kind->get<std::string>() != "bidir")
    return OneRun(request, limits, peer, local);
  TWorkerRun both;
  for (const char* name : {"rx", "tx"}) {
    const auto part = request.find(name);
    if (part == request.end() || !part->is_object() || request.size() != 3)
      return Refuse("a bidir request has rx and tx");
    nlohmann::json one = *part;
    one["request"] = name;
    TWorkerRun run = OneRun(one, limits, peer, local);
    if (run.Runs.empty()) return Refuse(std::string(name) + ": " + run.Refused);
    run.Runs[0].Tag = name;
    both.Runs.push_back(std::move(run.Runs[0]));
    both.Summary += (both.Summary.empty() ? "bidir: " : "; ") + run.Summary;
  }
  return both;
}

}  // namespace quillmere::cli::agent
