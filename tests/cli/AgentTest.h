// SPDX-License-Identifier: MIT
// What the agent's tests share: deadlines and keys.
#pragma once

#include <chrono>
#include <cstdint>

#include "agent/protocol/AgentKey.h"
#include "agent/protocol/ControlChannel.h"

namespace quillmere::cli::agent::test {

inline TDeadline Soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(3); }

// A key of one byte repeated: tests tell keys apart by it.
inline TKey KeyOf(std::uint8_t fill) {
  TKey key;
  key.fill(fill);
  return key;
}

}  // namespace quillmere::cli::agent::test
