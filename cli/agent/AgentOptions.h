// SPDX-License-Identifier: MIT
// The command line of the agent and of the runs that use one: `quillmere-cli agent ...` and
// `--agent ADDR[:PORT]`, `--key-file FILE` on tx, rx and search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/AgentServer.h"
#include "agent/PeerRun.h"

namespace quillmere::cli {
class TOptionReader;
}  // namespace quillmere::cli

namespace quillmere::cli::agent {

struct TAgentOptions {
  // agent: serve, or make a key.
  std::optional<std::string> Listen;  // canonical ADDR:PORT
  std::optional<std::string> NewKey;  // a path: make a key there and end
  std::int32_t MaxRate = 1000000;
  std::optional<double> MaxDuration;
  std::int32_t MaxSessions = 1;
  // tx, rx, search: the agent at the far end.
  std::optional<std::string> Agent;  // canonical ADDR:PORT
  bool Bidir = false;                // tx: both directions at once
  // Both: the key. An agent without one serves on loopback only; a client without one speaks
  // to such an agent.
  std::string KeyFile;
};

// `agent`'s own options.
void DeclareAgent(TOptionReader& reader, TAgentOptions& o);
// --agent and --key-file of a run; --bidir too where `bidir`.
void DeclarePeer(TOptionReader& reader, TAgentOptions& o, bool bidir = false);

// The agent's configuration from its options: none with the reason (a key that cannot be
// read, no key off loopback).
std::optional<TAgentConfig> AgentConfigOf(const TAgentOptions& o, std::string& error);

// The key a client proves: the file's, or none at all (zeros); none with the reason.
std::optional<TKey> ClientKeyOf(const TAgentOptions& o, std::string& error);

// args without the options named: those of `valued` with their value ("--x V" or "--x=V"),
// those of `flags` alone.
std::vector<std::string> Without(const std::vector<std::string>& args,
                                 const std::vector<std::string>& valued,
                                 const std::vector<std::string>& flags = {});

}  // namespace quillmere::cli::agent
