// SPDX-License-Identifier: MIT
// A run with the agent on the far host: our own worker runs as the command line asks, the
// agent's runs of the other ends toward us, and both ends' figures printed in one place.
//
// tx --agent: the agent receives, ready before we send; rx --agent: the agent sends, once we
// listen, and our receiver runs until its sender has ended; --bidir: both at once, each
// direction with its own numbering and figures; search --agent: the agent's receiver reports to
// the trials. The first line says where the agent's clock stands against ours
// ({"mode":"peer","agent":..,"clocks":..}).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/protocol/AgentKey.h"
#include "agent/protocol/AgentLimits.h"
#include "run/Runner.h"

namespace quillmere::cli::agent {

// One direction of the run: our end of it and the agent's run that pairs with it.
struct TPeerLeg {
  std::string Label;     // "forward"/"reverse" in a bidirectional run, else ""
  TOptions Options;      // our run, without an agent
  std::string PeerTag;   // the agent's run: "" (its only one), "rx" or "tx"
  bool Reverse = false;  // ours receives: listens first, ends after the agent's sender
};

struct TPeerPlan {
  std::string Agent;       // the agent's ADDR:PORT
  TKey Key{};              // all zero: an agent without a key (loopback)
  nlohmann::json Request;  // the agent's runs
  std::vector<TPeerLeg> Legs;
  bool Json = false;
  bool Merge = true;  // false: our lines alone (search: the agent only reports)
  // Why the run does not fit the limits that the agent gave, naming our options that would
  // make it fit; "" when it fits. Asked before anything starts.
  std::function<std::string(const TAgentLimits&)> Fits;
};

// Our runs' highest exit code; 1 when the agent could not be reached, refused or failed.
int RunWithPeer(const TPeerPlan& plan, const TRunner& runner, std::ostream& out, std::ostream& err,
                const TRunEnv& env);

}  // namespace quillmere::cli::agent
