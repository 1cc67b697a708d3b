// SPDX-License-Identifier: MIT
// The agent's pre-shared key: 32 random bytes, kept in a file as 64 hexadecimal digits and a
// newline, readable by its owner only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::cli::agent {

using TKey = std::array<std::uint8_t, 32>;

struct TKeyRead {
  std::optional<TKey> Key;  // none: Error says why
  std::string Error;
};

// Makes a new key from the system's random source and writes it to a file that must not exist
// yet (mode 0600). "" on success, else the reason with the path.
std::string WriteNewKey(const std::string& path);

// Reads a key file. A file that others may read or write is refused, as a leaked key is worth
// nothing to keep.
TKeyRead ReadKey(const std::string& path);

}  // namespace quillmere::cli::agent
