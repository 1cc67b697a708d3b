// SPDX-License-Identifier: MIT
#include "agent/server/AgentRequest.h"

#include <cmath>
#include <set>
#include <sstream>

namespace quillmere::cli::agent {
namespace {

TWorkerRun Refuse(std::string why) { return {{}, std::move(why), {}}; }

// The fields each kind of request may carry, with the option each becomes.
const std::set<std::string> RxFields = {"request", "duration", "refresh",     "report",   "batch",
                                        "gro",     "port",     "expect-dscp", "ip-fields"};
const std::set<std::string> TxFields = {"request", "duration", "refresh", "size",
                                        "rate",    "streams",  "batch",   "gso",
                                        "port",    "tos",      "ttl",     "timestamps"};

std::string Number(const nlohmann::json& value) {
  std::ostringstream text;
  if (value.is_number_integer()) {
    text << value.get<std::int64_t>();
  } else {
    text.precision(17);
    text << value.get<double>();
  }
  return text.str();
}

TWorkerRun OneRun(const nlohmann::json& request, const TAgentLimits& limits,
                  const std::string& peer, const std::string& local) {
  const std::string kind = request.value("request", "");
  if (kind != "rx" && kind != "tx") return Refuse("unknown request (rx, tx or bidir)");
  const std::set<std::string>& allowed = kind == "rx" ? RxFields : TxFields;
  std::vector<std::string> args{kind};
  for (const auto& [name, value] : request.items()) {
    if (!allowed.count(name)) return Refuse("a " + kind + " request has no field \"" + name + "\"");
    if (name == "request") continue;
    if (value.is_boolean()) {
      if (value.get<bool>()) args.push_back("--" + name);
    } else if (value.is_number()) {
      args.push_back("--" + name);
      args.push_back(Number(value));
    } else {
      return Refuse("\"" + name + "\" must be a number or true/false");
    }
  }
  // Without a duration, a run lasts as long as the agent allows, unless the client stops it.
  const auto given = request.find("duration");
  const nlohmann::json duration =
      given == request.end() ? nlohmann::json(limits.MaxDuration) : *given;
  if (!duration.is_number() || !(duration.get<double>() > 0))
    return Refuse("\"duration\" must be a number of seconds above 0");
  if (duration.get<double>() > limits.MaxDuration)
    return Refuse("a duration beyond this agent's limit of " + Number(limits.MaxDuration) + " s");
  if (given == request.end()) args.insert(args.end(), {"--duration", Number(duration)});
  std::string summary = kind + " for " + Number(duration) + " s";
  if (kind == "tx") {
    const auto rate = request.find("rate");
    const bool fullSpeed = rate == request.end() || (rate->is_number() && rate->get<double>() == 0);
    if (limits.MaxRate > 0 &&
        (fullSpeed || (rate->is_number() && rate->get<double>() > double(limits.MaxRate))))
      return Refuse("a rate beyond this agent's limit of " + std::to_string(limits.MaxRate) +
                    " fps (full speed included)");
    args.insert(args.end(), {"--dest", peer});
    summary +=
        " at " + (fullSpeed ? std::string("full speed") : Number(*rate) + " fps") + " to " + peer;
  } else {
    args.insert(args.end(), {"--local", local});
    summary += " on " + local;
  }
  args.push_back("--json");
  return {{{"", args}}, {}, summary};
}

}  // namespace

TWorkerRun WorkerRunFor(const nlohmann::json& request, const TAgentLimits& limits,
                        const std::string& peer, const std::string& local) {
  if (request.value("request", "") != "bidir") return OneRun(request, limits, peer, local);
  TWorkerRun both;
  for (const char* kind : {"rx", "tx"}) {
    nlohmann::json one = request.value(kind, nlohmann::json::object());
    if (!one.is_object() || request.size() != 3) return Refuse("a bidir request has rx and tx");
    one["request"] = kind;
    TWorkerRun run = OneRun(one, limits, peer, local);
    if (run.Runs.empty()) return Refuse(std::string(kind) + ": " + run.Refused);
    run.Runs[0].Tag = kind;
    both.Runs.push_back(std::move(run.Runs[0]));
    both.Summary += (both.Summary.empty() ? "bidir: " : "; ") + run.Summary;
  }
  return both;
}

}  // namespace quillmere::cli::agent
