// SPDX-License-Identifier: MIT
// The agent's mutual proof of the pre-shared key (the exchange itself: Handshake.h).
//
//   agent  -> client  {"agent":"quillmere","version":1,"nonce":Na}
//   client -> agent   {"nonce":Nc,"proof":HMAC(key, "client" 0 Na Nc)}
//   agent  -> client  {"proof":HMAC(key, "agent" 0 Nc Na)}
//
// Each side picks a fresh 32-byte nonce per connection, so a recorded exchange proves nothing
// on a later one; the roles are part of what is signed, so an agent's proof cannot be played
// back as a client's. Proofs are compared in constant time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "agent/protocol/AgentKey.h"

namespace quillmere::cli::agent {

using TNonce = std::array<std::uint8_t, 32>;
using TProof = std::array<std::uint8_t, 32>;

enum class TRole { Client, Agent };

// A nonce from the system's random source; none when it failed.
std::optional<TNonce> NewNonce();

// HMAC-SHA256 over the role's name, a zero byte, the prover's peer's nonce and its own.
TProof Prove(const TKey& key, TRole prover, const TNonce& theirs, const TNonce& mine);

// Whether `proof` is what `prover` holding `key` would send; constant time in its content.
bool Verify(const TKey& key, TRole prover, const TNonce& theirs, const TNonce& mine,
            const TProof& proof);

}  // namespace quillmere::cli::agent
