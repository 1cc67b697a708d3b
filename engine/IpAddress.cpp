// SPDX-License-Identifier: MIT
#include "IpAddress.h"

#include <arpa/inet.h>

#include <array>

namespace quillmere {
namespace {

// Splits at dots from the left and tests each part as it is taken, as the window does.
std::optional<std::array<std::uint32_t, 4>> ReadParts(std::string_view text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t begin = pos;
    std::uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Saturates above 255 so that any number of digits is refused without overflow.
      value = value > 255 ? value : value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == begin || value > 255) return std::nullopt;
    parts[i] = value;
  }
  if (pos != text.size()) return std::nullopt;
  return parts;
}

}  // namespace

bool IsValidIP(std::string_view text) { return text.empty() || ReadParts(text).has_value(); }

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  const auto parts = ReadParts(text);
  if (!parts) return std::nullopt;
  const std::uint32_t host = (*parts)[0] << 24 | (*parts)[1] << 16 | (*parts)[2] << 8 | (*parts)[3];
  return htonl(host);
}

std::uint32_t WorkerAddress(std::string_view text, std::uint32_t whenEmpty) {
  if (text.empty()) return whenEmpty;
  return ParseIPv4(text).value_or(INADDR_NONE);
}

bool IsMulticastAddress(std::uint32_t address) { return (ntohl(address) >> 28) == 0xE; }

bool IsMulticastIP(std::string_view text) {
  const auto address = ParseIPv4(text);
  return address && IsMulticastAddress(*address);
}

bool IsValidInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == ':' || c == ' ' || (c >= '\t' && c <= '\r') || c == '\0') return false;
  }
  return true;
}

}  // namespace quillmere
