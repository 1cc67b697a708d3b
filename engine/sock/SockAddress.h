// SPDX-License-Identifier: MIT
// A socket address of either family, as the socket calls take and give it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace quillmere {

class TSockAddress {
 public:
  TSockAddress() : FAddress{} {}
  // Implicit: an IPv4 caller passes its address as it always has.
  TSockAddress(const sockaddr_in& a) : FAddress{} { FAddress.V4 = a; }   // NOLINT
  TSockAddress(const sockaddr_in6& a) : FAddress{} { FAddress.V6 = a; }  // NOLINT

  int Family() const noexcept { return FAddress.Any.sa_family; }
  bool IsV6() const noexcept { return Family() == AF_INET6; }
  const sockaddr* Raw() const noexcept { return &FAddress.Any; }
  sockaddr* Raw() noexcept { return &FAddress.Any; }
  socklen_t Length() const noexcept {
    return IsV6() ? sizeof(sockaddr_in6) : static_cast<socklen_t>(sizeof(sockaddr_in));
  }
  // What a receive call may fill in.
  static constexpr socklen_t Room = sizeof(sockaddr_in6);
  const sockaddr_in& V4() const noexcept { return FAddress.V4; }
  const sockaddr_in6& V6() const noexcept { return FAddress.V6; }
  // In host order.
  std::uint16_t Port() const noexcept {
    return ntohs(IsV6() ? FAddress.V6.sin6_port : FAddress.V4.sin_port);
  }
  void SetPort(std::uint16_t port) noexcept;
  // True for the unspecified address (0.0.0.0, ::) of either family.
  bool IsAny() const noexcept;
  // An IPv4 sender that an IPv6 socket names ::ffff:a.b.c.d becomes a.b.c.d, as an IPv4 socket
  // would name it; any other address stays.
  void Unmap() noexcept;

  bool operator==(const TSockAddress& other) const noexcept;

 private:
  union {
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
  } FAddress;
};

// The unspecified address of a family (AF_INET or AF_INET6) with a port.
TSockAddress AnyAddress(int family, std::uint16_t port);

// "a.b.c.d", "fd00::1", "fe80::1%eth0": the address alone.
std::string HostText(const TSockAddress& address);
// "a.b.c.d:port", "[fd00::1]:port", "[fe80::1%eth0]:port"; with the port 0 (the system's
// choice) the address alone, as HostText.
std::string AddressText(const TSockAddress& address);
// The same with the port always, 0 too.
std::string AddressAndPort(const TSockAddress& address);

}  // namespace quillmere
