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

#include "agent/server/AgentSession.h"

namespace quillmere::cli::agent {

struct TAgentLimits {
  std::uint64_t MaxRate = 1000000;  // frames/s a transmit request may ask for; 0: no limit
  double MaxDuration = 300.0;       // seconds a request may last
  int MaxSessions = 1;              // requests served at once
};

struct TWorkerRun {
  std::vector<TSessionRun> Runs;  // empty: Refused says why
  std::string Refused;
  std::string Summary;  // what was asked, for the agent's log: "tx for 10 s at 1000 fps to ..."
};

// request: {"request":"rx"|"tx", "duration":S (default: the limit), ...} with keys as the start
// record's ("expect_dscp"), or
// {"request":"bidir","rx":{...},"tx":{...}} for both at once (runs tagged "rx" and "tx", one
// session); peer: the client's address, local: the agent's address of the control connection
// (a receiver listens there only).
TWorkerRun WorkerRunFor(const nlohmann::json& request, const TAgentLimits& limits,
                        const std::string& peer, const std::string& local);

}  // namespace quillmere::cli::agent
