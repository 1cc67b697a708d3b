// SPDX-License-Identifier: MIT
// The POSIX calls of the path a socket takes: marking, TTL, interface, group membership.
#include <errno.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sock/PosixSockets.h"

namespace quillmere {

int TPosixSockets::SetSendOption(int fd, TSendOption option, int value) {
  if (FamilyOf(fd) == AF_INET6) {
    // The multicast interface of IPv6 is the index itself.
    static const int names[] = {IPV6_TCLASS, IPV6_UNICAST_HOPS, IPV6_MULTICAST_HOPS,
                                IPV6_MULTICAST_IF};
    const int name = names[static_cast<int>(option)];
    return setsockopt(fd, IPPROTO_IPV6, name, &value, sizeof value) == 0 ? 0 : errno;
  }
  int done = -1;
  switch (option) {
    case TSendOption::Tos:
      done = setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value);
      break;
    case TSendOption::Ttl:
      done = setsockopt(fd, IPPROTO_IP, IP_TTL, &value, sizeof value);
      break;
    case TSendOption::MulticastTtl:
      done = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value);
      break;
    case TSendOption::MulticastInterface: {
      ip_mreqn request{};
      request.imr_ifindex = value;
      done = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
      break;
    }
  }
  return done == 0 ? 0 : errno;
}

int TPosixSockets::BindToDevice(int fd, const std::string& interface) {
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                    static_cast<socklen_t>(interface.size())) == 0
             ? 0
             : errno;
}

std::optional<TInterfaceState> TPosixSockets::FindInterface(const std::string& name) {
  ifreq request{};
  if (name.empty() || name.size() >= sizeof request.ifr_name) return std::nullopt;
  std::memcpy(request.ifr_name, name.data(), name.size());
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  TInterfaceState state;
  bool found = ioctl(fd, SIOCGIFINDEX, &request) == 0;
  if (found) state.Index = request.ifr_ifindex;
  found = found && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (found) state.Up = (request.ifr_flags & IFF_UP) != 0;
  close(fd);
  if (!found) return std::nullopt;
  return state;
}

int TPosixSockets::SetMembership(int fd, bool join, const TSockAddress& group,
                                 const TSockAddress& source, int interface) {
  // The protocol-independent requests (RFC 3678) take the interface by index; IGMPv3 for an
  // IPv4 group, MLDv2 for an IPv6 one.
  const int level = group.IsV6() ? IPPROTO_IPV6 : IPPROTO_IP;
  int done;
  if (source.IsAny()) {
    group_req request{};
    request.gr_interface = static_cast<std::uint32_t>(interface);
    std::memcpy(&request.gr_group, group.Raw(), group.Length());
    done = setsockopt(fd, level, join ? MCAST_JOIN_GROUP : MCAST_LEAVE_GROUP, &request,
                      sizeof request);
  } else {
    group_source_req request{};
    request.gsr_interface = static_cast<std::uint32_t>(interface);
    std::memcpy(&request.gsr_group, group.Raw(), group.Length());
    std::memcpy(&request.gsr_source, source.Raw(), source.Length());
    done = setsockopt(fd, level, join ? MCAST_JOIN_SOURCE_GROUP : MCAST_LEAVE_SOURCE_GROUP,
                      &request, sizeof request);
  }
  return done == 0 ? 0 : errno;
}

}  // namespace quillmere
