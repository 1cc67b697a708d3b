// SPDX-License-Identifier: MIT
#include "agent/protocol/Fields.h"

#include <limits>

namespace quillmere::cli::agent {
namespace {

const nlohmann::json* Find(const nlohmann::json& o, const char* name) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(name);
  return it == o.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> TextField(const nlohmann::json& o, const char* name) {
  const nlohmann::json* v = Find(o, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> FlagField(const nlohmann::json& o, const char* name) {
  const nlohmann::json* v = Find(o, name);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint64_t> CountField(const nlohmann::json& o, const char* name) {
  const nlohmann::json* v = Find(o, name);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const std::int64_t i = v->get<std::int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

std::optional<int> IntField(const nlohmann::json& o, const char* name) {
  const nlohmann::json* v = Find(o, name);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(u);
  }
  const std::int64_t i = v->get<std::int64_t>();
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(i);
}

std::optional<double> NumberField(const nlohmann::json& o, const char* name) {
  const nlohmann::json* v = Find(o, name);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace quillmere::cli::agent
