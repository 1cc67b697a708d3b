// SPDX-License-Identifier: MIT
// Random bytes and their hexadecimal text, for the agent's keys and nonces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::cli::agent {

// Fills `bytes` from the system's random source (getrandom); false when it failed.
bool FillRandom(std::span<std::uint8_t> bytes);

// Lowercase hexadecimal.
std::string Hex(std::span<const std::uint8_t> bytes);

// Reads exactly 2 x bytes.size() hexadecimal digits (either case) into bytes.
bool ReadHex(std::string_view text, std::span<std::uint8_t> bytes);

}  // namespace quillmere::cli::agent
