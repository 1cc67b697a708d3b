// SPDX-License-Identifier: MIT
#include "options/MetricsAddress.h"

#include <sys/socket.h>

#include <cstdint>

#include "IpAddress.h"

namespace quillmere::cli {
namespace {

// A decimal 0..65535, or none.
std::optional<std::uint16_t> PortOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturates, so that any number of digits is refused without overflow.
    port = port > 65535 ? port : port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<TSockAddress> ServiceAddressOf(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint16_t> port = PortOf(text.substr(colon + 1));
  const std::string_view host = text.substr(0, colon);
  if (!port || host.empty()) return std::nullopt;
  // An IPv6 address's own colons would read as a port's: it comes in brackets.
  const bool bracketed = host.front() == '[' && host.back() == ']';
  const int family = FamilyOfText(host);
  if (family == AF_INET6 ? !bracketed || !ParseIPv6(host) : family != AF_INET) return std::nullopt;
  return EndpointOf(host, *port, {});
}

std::optional<std::string> ParseMetricsAddress(std::string_view text) {
  const std::optional<TSockAddress> address = ServiceAddressOf(text);
  // Port 0, the system's choice, is for tests that start a server themselves.
  if (!address || address->Port() == 0) return std::nullopt;
  return AddressAndPort(*address);
}

}  // namespace quillmere::cli
