// SPDX-License-Identifier: MIT
// The command line of the agent and of the runs that use one: `quillmere-cli agent ...` and
// `--agent ADDR[:PORT]`, `--key-file FILE` on tx, rx and search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::cli {
class TOptionReader;
}  // namespace quillmere::cli

namespace quillmere::cli::agent {

// The agent's TCP port unless --listen or --agent names another.
inline constexpr int DefaultControlPort = 1501;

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

}  // namespace quillmere::cli::agent
