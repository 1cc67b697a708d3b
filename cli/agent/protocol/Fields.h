// SPDX-License-Identifier: MIT
// Fields of a JSON object from the other end of a control connection, read as the type they
// must have: none when a field is missing or of another type, never an exception (the
// library's own accessors throw on a wrong type, and one peer's line must not end the program).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::cli::agent {

std::optional<std::string> TextField(const nlohmann::json& o, const char* name);
std::optional<bool> FlagField(const nlohmann::json& o, const char* name);
// A whole number >= 0.
std::optional<std::uint64_t> CountField(const nlohmann::json& o, const char* name);
// A whole number within int's range.
std::optional<int> IntField(const nlohmann::json& o, const char* name);
std::optional<double> NumberField(const nlohmann::json& o, const char* name);

}  // namespace quillmere::cli::agent
