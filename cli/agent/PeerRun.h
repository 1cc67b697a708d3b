// A run with the agent on the far host: our own worker run as the command line asks, the
// agent's run of the other end toward us, and both ends' figures printed in one place.
//
// tx --agent: the agent receives, ready before we send; rx --agent: the agent sends, once we
// listen; search --agent: the agent's receiver reports to the trials. The first line says
// where the agent's clock stands against ours ({"mode":"peer","agent":..,"clocks":..}). Each of our
// interval lines carries the agent's interval of the same number ("peer" in JSON, a "  peer ..."
// line in text), and our summary the agent's.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunEnv.h"
#include "agent/AgentKey.h"
#include "agent/AgentSession.h"

namespace quillmere::cli::agent {

struct TPeerPlan {
  std::string Agent;  // the agent's ADDR:PORT
  TKey Key{};         // all zero: an agent without a key (loopback)
  // Our own run, without the agent's options; a reverse run's (LocalFirst) lasts until the
  // agent's has ended.
  std::vector<std::string> LocalArgs;
  nlohmann::json Request;   // the agent's run
  bool LocalFirst = false;  // our worker listens before the agent's starts
  bool Json = false;
  bool Merge = true;  // false: our lines alone (search: the agent only reports)
};

// Our run's exit code; 1 when the agent could not be reached, refused or failed.
int RunWithPeer(const TPeerPlan& plan, const TRunner& runner, std::ostream& out, std::ostream& err,
                const TRunEnv& env);

// The agent's interval or summary object as the text line under ours.
std::string PeerText(const nlohmann::json& figures);

}  // namespace quillmere::cli::agent
