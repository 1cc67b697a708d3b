// SPDX-License-Identifier: MIT
#include "sock/PosixSockets.h"

#include <time.h>
// After time.h: the header uses timespec without including it.
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

#include <cstring>

namespace quillmere {
namespace {

TUnreachable KindOf(const sock_extended_err& e) {
  if (e.ee_type != ICMP_DEST_UNREACH) return TUnreachable::Other;
  switch (e.ee_code) {
    case ICMP_PORT_UNREACH:
      return TUnreachable::Port;
    case ICMP_HOST_UNREACH:
    case ICMP_HOST_UNKNOWN:
    case ICMP_HOST_ISOLATED:
    case ICMP_HOST_ANO:
    case ICMP_HOST_UNR_TOS:
      return TUnreachable::Host;
    case ICMP_NET_UNREACH:
    case ICMP_NET_UNKNOWN:
    case ICMP_NET_ANO:
    case ICMP_NET_UNR_TOS:
      return TUnreachable::Net;
    default:
      return TUnreachable::Other;
  }
}

TUnreachable KindOf6(const sock_extended_err& e) {
  if (e.ee_type != ICMP6_DST_UNREACH) return TUnreachable::Other;
  switch (e.ee_code) {
    case ICMP6_DST_UNREACH_NOPORT:
      return TUnreachable::Port;
    case ICMP6_DST_UNREACH_ADDR:
      return TUnreachable::Host;
    case ICMP6_DST_UNREACH_NOROUTE:
      return TUnreachable::Net;
    default:
      return TUnreachable::Other;
  }
}

}  // namespace

std::optional<TUnreachable> UnreachableOf(const sock_extended_err& e) {
  // Only what the network said; this host's own errors are the send's refusal itself.
  if (e.ee_origin == SO_EE_ORIGIN_ICMP) return KindOf(e);
  if (e.ee_origin == SO_EE_ORIGIN_ICMP6) return KindOf6(e);
  return std::nullopt;
}

int TPosixSockets::SetSendErrors(int fd) {
  const int on = 1;
  const bool v6 = FamilyOf(fd) == AF_INET6;
  return setsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_RECVERR : IP_RECVERR, &on,
                    sizeof on) == 0
             ? 0
             : -1;
}

TSendErrors TPosixSockets::TakeSendErrors(int fd) {
  TSendErrors errors;
  // The queue holds as much as the socket's receive buffer: a bounded number of reads.
  for (;;) {
    alignas(cmsghdr)
        std::uint8_t control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6))];
    std::uint8_t bytes[64];  // the start of the datagram the error is about; not looked at
    iovec part{bytes, sizeof bytes};
    TSockAddress from;
    msghdr msg{};
    msg.msg_name = from.Raw();
    msg.msg_namelen = TSockAddress::Room;
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return errors;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
      if (!v4 && (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_RECVERR)) continue;
      sock_extended_err e;
      std::memcpy(&e, CMSG_DATA(c), sizeof e);
      if (const std::optional<TUnreachable> kind = UnreachableOf(e))
        ++errors.Count[static_cast<int>(*kind)];
    }
  }
}

}  // namespace quillmere
