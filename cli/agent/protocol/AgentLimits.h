// SPDX-License-Identifier: MIT
// What an agent allows a request, as it tells its client after the handshake (AgentServer.h).
#pragma once

#include <cstdint>

namespace quillmere::cli::agent {

struct TAgentLimits {
  std::uint64_t MaxRate = 1000000;  // frames/s a transmit request may ask for; 0: no limit
  double MaxDuration = 300.0;       // seconds a request may last
  int MaxSessions = 1;              // requests served at once
};

}  // namespace quillmere::cli::agent
