// SPDX-License-Identifier: MIT
// The first messages of a control connection: both sides prove the key (Proof.h) before the
// agent reads any request, and switch to authenticated lines (LineAuth.h) once both have. A
// failure closes the connection with the reason on both sides.
#pragma once

#include <optional>
#include <string>

#include "agent/protocol/AgentKey.h"
#include "agent/protocol/ControlChannel.h"
#include "agent/protocol/Proof.h"

namespace quillmere::cli::agent {

inline constexpr const char* NotAnAgent = "not a quillmere agent";

// What the agent's first line says: its nonce, or why there is none (not an agent's line, the
// agent's refusal, another version of the protocol).
struct TGreeting {
  std::optional<TNonce> Nonce;
  std::string Error = NotAnAgent;
};
TGreeting ReadGreeting(const nlohmann::json& greeting);

// The client's answer to the greeting; none when it is not one.
struct THello {
  TNonce Nonce{};
  TProof Proof{};
};
std::optional<THello> ReadHello(const nlohmann::json& hello);

// The agent's side. "" when the client proved the key; otherwise the reason, which the client
// has been told as {"error":...} where it helps it (never which part of a proof was wrong).
std::string AgentHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline);

// The client's side: "" when the agent proved the key too.
std::string ClientHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline);

}  // namespace quillmere::cli::agent
