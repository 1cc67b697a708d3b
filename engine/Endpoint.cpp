// SPDX-License-Identifier: MIT
#include "Endpoint.h"

#include <arpa/inet.h>

#include "IpAddress.h"

namespace quillmere {

TSockAddress EndpointOf(std::string_view text, std::uint16_t port, TSockAddress whenEmpty) {
  TSockAddress a = whenEmpty;
  if (FamilyOfText(text) == AF_INET6) {
    // A zone whose interface went away since the check binds without one, and fails there.
    a = ParseIPv6(text).value_or(sockaddr_in6{AF_INET6, 0, 0, ReadIPv6(text)->Address, 0});
  } else if (!text.empty()) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = WorkerAddress(text, htonl(INADDR_ANY));
    a = v4;
  }
  a.SetPort(port);
  return a;
}

}  // namespace quillmere
