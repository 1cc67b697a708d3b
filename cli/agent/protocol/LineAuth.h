// SPDX-License-Identifier: MIT
// Every line after the handshake is authenticated, so that a host on the path that holds no
// key can neither rewrite, replay, reorder nor drop a line unnoticed:
//
//   keys  HKDF-SHA256 (RFC 5869) of the pre-shared key, salt Na || Nc (the handshake's nonces),
//         info "quillmere agent to client" or "quillmere client to agent": one key for each
//         direction, new for every connection
//   line  JSON, a space, and HMAC-SHA256(key of its direction, sequence || JSON) in hexadecimal,
//         the sequence the line's number in its direction (0 first, 8 bytes big-endian), which
//         is counted on both ends and never sent
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/protocol/AgentKey.h"
#include "agent/protocol/Proof.h"

namespace quillmere::cli::agent {

using TLineKey = std::array<std::uint8_t, 32>;
using TLineMac = std::array<std::uint8_t, 32>;

struct TLineKeys {
  TLineKey Send{}, Receive{};
};

// The keys of one connection for the side `mine`; none when the library failed.
std::optional<TLineKeys> DeriveLineKeys(const TKey& key, const TNonce& agentNonce,
                                        const TNonce& clientNonce, TRole mine);

// The tag of line number `sequence` of one direction.
TLineMac LineMac(const TLineKey& key, std::uint64_t sequence, std::string_view line);

// "JSON MAC": the line to send.
std::string SealLine(const TLineKey& key, std::uint64_t sequence, std::string_view json);

// The JSON of a received line whose tag is right; none for any other line.
std::optional<std::string_view> OpenLine(const TLineKey& key, std::uint64_t sequence,
                                         std::string_view line);

}  // namespace quillmere::cli::agent
