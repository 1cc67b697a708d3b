// SPDX-License-Identifier: MIT
// quillmere-cli agent: the far side's standing process. It accepts control connections on TCP,
// proves the key with each client before it reads a request (Handshake.h), and runs each
// accepted request's worker toward that client only (AgentRequest.h, AgentSession.h).
//
// Serve() runs on the caller's thread until env.Interrupted is set; every connection has a
// thread of its own. At most 32 connections more than sessions are taken at once, and at most
// 8 that have not proved the key from any one address; a client has two seconds for its answer
// to the greeting. When the agent is full, the address that holds the most connections not yet
// proved gives up its oldest for a newcomer from an address that holds fewer, so that
// connections held idle from a few addresses cost the agent little and cannot lock a client on
// another address out. After the handshake the agent's first line gives its limits:
//   agent -> client  {"limits":{"max_rate":N,"max_duration":S,"max_sessions":K}}
#pragma once

#include <iosfwd>
#include <string>

#include "agent/protocol/AgentKey.h"
#include "agent/server/AgentRequest.h"
#include "agent/server/AgentSession.h"
#include "options/AgentOptions.h"

namespace quillmere::cli::agent {

struct TAgentConfig {
  std::string Listen = "0.0.0.0:1501";  // canonical ADDR:PORT
  TKey Key{};                           // all zero: no key (loopback only)
  TAgentLimits Limits;
};

// 1 when the address cannot be bound (the reason on `log`), else 0 once interrupted. Every
// connection, request and refusal is logged on `log`, with the peer's address.
int Serve(const TAgentConfig& config, const TRunner& runner, std::ostream& log, const TRunEnv& env);

}  // namespace quillmere::cli::agent
