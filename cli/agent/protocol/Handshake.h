// SPDX-License-Identifier: MIT
// The first messages of a control connection: both sides prove the key (Proof.h) before the
// agent reads any request. A failure closes the connection with the reason on both sides.
#pragma once

#include <string>

#include "agent/protocol/AgentKey.h"
#include "agent/protocol/ControlChannel.h"

namespace quillmere::cli::agent {

// The agent's side. "" when the client proved the key; otherwise the reason, which the client
// has been told as {"error":...} where it helps it (never which part of a proof was wrong).
std::string AgentHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline);

// The client's side: "" when the agent proved the key too.
std::string ClientHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline);

}  // namespace quillmere::cli::agent
