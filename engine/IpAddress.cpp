// SPDX-License-Identifier: MIT
#include "IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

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

// Addresses whose scope is one link (RFC 4007): they mean nothing without their interface.
bool NeedsZone(const in6_addr& a) {
  return IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_MC_LINKLOCAL(&a) || IN6_IS_ADDR_MC_NODELOCAL(&a);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<TIPv6Text> ReadIPv6(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  TIPv6Text out;
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    out.Zone = std::string(text.substr(percent + 1));
    text = text.substr(0, percent);
    if (!(AllDigits(out.Zone) && out.Zone.size() <= 10) && !IsValidInterfaceName(out.Zone))
      return std::nullopt;
  }
  // inet_pton reads the whole text or fails: no blanks, no trailing bytes, no IPv4 alone.
  const std::string address(text);
  if (address.find(':') == std::string::npos ||
      inet_pton(AF_INET6, address.c_str(), &out.Address) != 1)
    return std::nullopt;
  if (NeedsZone(out.Address) == out.Zone.empty()) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> ZoneIndex(const std::string& zone) {
  if (AllDigits(zone)) {
    const unsigned long index = std::stoul(zone);
    char name[IF_NAMESIZE];
    if (index == 0 || index > 0xFFFFFFFFu ||
        if_indextoname(static_cast<unsigned>(index), name) == nullptr)
      return std::nullopt;
    return static_cast<std::uint32_t>(index);
  }
  const unsigned index = if_nametoindex(zone.c_str());
  if (index == 0) return std::nullopt;
  return index;
}

std::optional<sockaddr_in6> ParseIPv6(std::string_view text) {
  const auto read = ReadIPv6(text);
  if (!read) return std::nullopt;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = read->Address;
  if (!read->Zone.empty()) {
    const auto index = ZoneIndex(read->Zone);
    if (!index) return std::nullopt;
    a.sin6_scope_id = *index;
  }
  return a;
}

int FamilyOfText(std::string_view text) {
  if (text.empty()) return AF_UNSPEC;
  if (IsValidIP(text)) return AF_INET;
  return ReadIPv6(text) ? AF_INET6 : AF_UNSPEC;
}

bool IsMulticastIPv6(std::string_view text) {
  const auto read = ReadIPv6(text);
  return read && IN6_IS_ADDR_MULTICAST(&read->Address);
}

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
