// SPDX-License-Identifier: MIT
// What a client may ask of the agent, checked against the agent's limits and turned into the
// settings of the worker run that the agent starts for it.
//
// A request's fields are the options that the command lets a request carry (TOptionReader::
// Carried), each read by its option's own reader; nothing else is taken, and a run always goes
// toward the peer of the control connection: a request cannot name a third host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/protocol/AgentLimits.h"
#include "agent/server/AgentSession.h"

namespace quillmere::cli::agent {

// Seconds that the agent's receiver runs beyond the duration asked; its client stops it once
// the client's sender is done.
inline constexpr double ReceiverGuard = 5.0;

struct TWorkerRun {
  std::vector<TSessionRun> Runs;  // empty: Refused says why
  std::string Refused;
  // What was asked, for the agent's log: "tx for 10 s at 1000 fps to ...", "rx for 3 s on ...
  // (and a guard of 5 s)".
  std::string Summary;
};

// request: {"request":"rx"|"tx", "duration":S (default: the limit), ...} with keys as the start
// record's ("expect_dscp"), or
// {"request":"bidir","rx":{...},"tx":{...}} for both at once (runs tagged "rx" and "tx", one
// session); peer: the client's address, local: the agent's address of the control connection
// (a receiver listens there only).
TWorkerRun WorkerRunFor(const nlohmann::json& request, const TAgentLimits& limits,
                        const std::string& peer, const std::string& local);

}  // namespace quillmere::cli::agent
