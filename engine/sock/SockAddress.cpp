// SPDX-License-Identifier: MIT
#include "sock/SockAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

namespace quillmere {

void TSockAddress::SetPort(std::uint16_t port) noexcept {
  if (IsV6()) {
    FAddress.V6.sin6_port = htons(port);
  } else {
    FAddress.V4.sin_port = htons(port);
  }
}

bool TSockAddress::IsAny() const noexcept {
  if (IsV6()) return IN6_IS_ADDR_UNSPECIFIED(&FAddress.V6.sin6_addr);
  return FAddress.V4.sin_addr.s_addr == htonl(INADDR_ANY);
}

void TSockAddress::Unmap() noexcept {
  if (!IsV6() || !IN6_IS_ADDR_V4MAPPED(&FAddress.V6.sin6_addr)) return;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = FAddress.V6.sin6_port;
  std::memcpy(&v4.sin_addr, FAddress.V6.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
  FAddress.V6 = {};
  FAddress.V4 = v4;
}

bool TSockAddress::operator==(const TSockAddress& other) const noexcept {
  if (Family() != other.Family()) return false;
  if (IsV6()) {
    const sockaddr_in6 &a = FAddress.V6, &b = other.FAddress.V6;
    return a.sin6_port == b.sin6_port && a.sin6_scope_id == b.sin6_scope_id &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return FAddress.V4.sin_port == other.FAddress.V4.sin_port &&
         FAddress.V4.sin_addr.s_addr == other.FAddress.V4.sin_addr.s_addr;
}

TSockAddress AnyAddress(int family, std::uint16_t port) {
  TSockAddress a;
  if (family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    a = v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    a = v4;
  }
  a.SetPort(port);
  return a;
}

std::string HostText(const TSockAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address.IsV6()) {
    inet_ntop(AF_INET, &address.V4().sin_addr, text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, &address.V6().sin6_addr, text, sizeof text);
  std::string out = text;
  char zone[IF_NAMESIZE] = {};
  if (const std::uint32_t scope = address.V6().sin6_scope_id; scope != 0)
    out.append("%").append(if_indextoname(scope, zone) != nullptr ? zone : std::to_string(scope));
  return out;
}

std::string AddressAndPort(const TSockAddress& address) {
  // Appended piece by piece: GCC 12's release build warns (-Wrestrict) on "[" + text and
  // ":" + to_string().
  std::string out;
  if (address.IsV6()) out.append("[");
  out.append(HostText(address));
  if (address.IsV6()) out.append("]");
  return out.append(":").append(std::to_string(address.Port()));
}

std::string AddressText(const TSockAddress& address) {
  return address.Port() == 0 ? HostText(address) : AddressAndPort(address);
}

}  // namespace quillmere
