// SPDX-License-Identifier: MIT
#include "Marking.h"

#include <cctype>
#include <charconv>

namespace quillmere {
namespace {

struct TName {
  const char* Name;
  std::int32_t Dscp;
};

constexpr TName Names[] = {
    {"CS0", 0},   {"CS1", 8},   {"CS2", 16},  {"CS3", 24},  {"CS4", 32},  {"CS5", 40},
    {"CS6", 48},  {"CS7", 56},  {"AF11", 10}, {"AF12", 12}, {"AF13", 14}, {"AF21", 18},
    {"AF22", 20}, {"AF23", 22}, {"AF31", 26}, {"AF32", 28}, {"AF33", 30}, {"AF41", 34},
    {"AF42", 36}, {"AF43", 38}, {"EF", 46},   {"VA", 44},
};

bool SameName(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != name[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int32_t> ParseDscp(std::string_view text) {
  for (const TName& n : Names) {
    if (SameName(text, n.Name)) return n.Dscp;
  }
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())))
    return std::nullopt;
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end || value > MaxDscp) return std::nullopt;
  return value;
}

std::string DscpName(std::int32_t dscp) {
  for (const TName& n : Names) {
    if (n.Dscp == dscp) return n.Name;
  }
  return std::to_string(dscp);
}

}  // namespace quillmere
