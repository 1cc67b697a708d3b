// SPDX-License-Identifier: MIT
#include "options/MetricsAddress.h"

#include <arpa/inet.h>

#include <cstdint>

#include "IpAddress.h"

namespace quillmere::cli {

std::optional<std::string> ParseMetricsAddress(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto address = ParseIPv4(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  if (!address || portText.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturates, so that any number of digits is refused without overflow.
    port = port > 65535 ? port : port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  char dotted[INET_ADDRSTRLEN];
  const in_addr in{*address};
  inet_ntop(AF_INET, &in, dotted, sizeof dotted);
  return std::string(dotted) + ":" + std::to_string(port);
}

}  // namespace quillmere::cli
