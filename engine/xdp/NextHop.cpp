// SPDX-License-Identifier: MIT
#include "xdp/NextHop.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "SockError.h"

namespace quillmere {
namespace {

using TOnMessage = std::function<void(const nlmsghdr&)>;

// A request with room for a few attributes after its fixed part.
template <typename Fixed>
struct TRequest {
  nlmsghdr Header{};
  Fixed Body{};
  alignas(NLMSG_ALIGNTO) std::uint8_t Attributes[64]{};

  TRequest(std::uint16_t type, std::uint16_t flags) {
    Header.nlmsg_len = NLMSG_LENGTH(sizeof(Fixed));
    Header.nlmsg_type = type;
    Header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  }
  void Add(std::uint16_t type, const void* data, std::size_t length) {
    auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<std::uint8_t*>(this) +
                                        NLMSG_ALIGN(Header.nlmsg_len));
    a->rta_type = type;
    a->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(a), data, length);
    Header.nlmsg_len =
        static_cast<std::uint32_t>(NLMSG_ALIGN(Header.nlmsg_len) + RTA_ALIGN(a->rta_len));
  }
};

// Sends one request on a route socket of its own and hands each message of the answer to
// `on`, up to the end of a dump or the acknowledgement. 0, or the errno of the failure.
template <typename Fixed>
int Ask(TRequest<Fixed>& request, const TOnMessage& on) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  int error = 0;
  if (send(fd, &request, request.Header.nlmsg_len, 0) < 0) error = errno;
  // On the heap: a thread's stack (a library's worker's) may be small.
  std::vector<nlmsghdr> room(32768 / sizeof(nlmsghdr));
  auto* buffer = reinterpret_cast<std::uint8_t*>(room.data());
  for (bool done = error != 0; !done;) {
    const ssize_t got = recv(fd, buffer, room.size() * sizeof(nlmsghdr), 0);
    if (got <= 0) {
      error = got < 0 ? errno : EPROTO;
      break;
    }
    auto length = static_cast<std::uint32_t>(got);
    for (auto* m = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(m, length);
         m = NLMSG_NEXT(m, length)) {
      if (m->nlmsg_type == NLMSG_DONE) {
        done = true;
      } else if (m->nlmsg_type == NLMSG_ERROR) {
        if (m->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
          error = -static_cast<const nlmsgerr*>(NLMSG_DATA(m))->error;
        done = true;
      } else {
        on(*m);
        if ((request.Header.nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP) done = true;
      }
    }
  }
  close(fd);
  return error;
}

// Each attribute of a message whose fixed part is `fixed` bytes.
void ForAttributes(const nlmsghdr& m, std::size_t fixed,
                   const std::function<void(const rtattr&)>& on) {
  if (m.nlmsg_len < NLMSG_LENGTH(fixed)) return;
  auto length = static_cast<unsigned>(m.nlmsg_len - NLMSG_LENGTH(fixed));
  const auto* a = reinterpret_cast<const rtattr*>(static_cast<const std::uint8_t*>(NLMSG_DATA(&m)) +
                                                  NLMSG_ALIGN(fixed));
  for (; RTA_OK(a, length); a = RTA_NEXT(a, length)) on(*a);
}

const void* AddressBytes(const TSockAddress& a) {
  return a.IsV6() ? static_cast<const void*>(&a.V6().sin6_addr)
                  : static_cast<const void*>(&a.V4().sin_addr);
}
std::size_t AddressLength(const TSockAddress& a) { return a.IsV6() ? 16 : 4; }

TSockAddress FromBytes(int family, const void* bytes) {
  TSockAddress a = AnyAddress(family, 0);
  if (family == AF_INET6) {
    sockaddr_in6 v6 = a.V6();
    std::memcpy(&v6.sin6_addr, bytes, 16);
    return v6;
  }
  sockaddr_in v4 = a.V4();
  std::memcpy(&v4.sin_addr, bytes, 4);
  return v4;
}

struct TRoute {
  int Interface = 0;
  unsigned char Type = 0;
  TSockAddress Gateway;  // family 0: on the link
};

int FindRoute(const TSockAddress& dest, int interface, TRoute& route) {
  TRequest<rtmsg> request(RTM_GETROUTE, 0);
  request.Body.rtm_family = static_cast<unsigned char>(dest.Family());
  request.Body.rtm_dst_len = static_cast<unsigned char>(AddressLength(dest) * 8);
  request.Add(RTA_DST, AddressBytes(dest), AddressLength(dest));
  if (interface != 0) request.Add(RTA_OIF, &interface, sizeof interface);
  return Ask(request, [&](const nlmsghdr& m) {
    if (m.nlmsg_type != RTM_NEWROUTE || m.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    route.Type = static_cast<const rtmsg*>(NLMSG_DATA(&m))->rtm_type;
    ForAttributes(m, sizeof(rtmsg), [&](const rtattr& a) {
      const std::size_t bytes = RTA_PAYLOAD(&a);
      if (a.rta_type == RTA_OIF && bytes == sizeof(int)) {
        std::memcpy(&route.Interface, RTA_DATA(&a), sizeof(int));
      } else if (a.rta_type == RTA_GATEWAY && bytes == AddressLength(dest)) {
        route.Gateway = FromBytes(dest.Family(), RTA_DATA(&a));
      }
    });
  });
}

enum class TLookup { Found, Missing, Failed };

TLookup LookUpNeighbour(const TSockAddress& hop, int interface, TMacAddress& mac) {
  constexpr int usable =
      NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
  TRequest<ndmsg> request(RTM_GETNEIGH, NLM_F_DUMP);
  request.Body.ndm_family = static_cast<unsigned char>(hop.Family());
  TLookup found = TLookup::Missing;
  const int error = Ask(request, [&](const nlmsghdr& m) {
    if (m.nlmsg_type != RTM_NEWNEIGH || m.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
    const auto* n = static_cast<const ndmsg*>(NLMSG_DATA(&m));
    if (n->ndm_ifindex != interface || (n->ndm_state & usable) == 0) return;
    bool same = false, linked = false;
    TMacAddress address{};
    ForAttributes(m, sizeof(ndmsg), [&](const rtattr& a) {
      if (a.rta_type == NDA_DST && RTA_PAYLOAD(&a) == AddressLength(hop)) {
        same = std::memcmp(RTA_DATA(&a), AddressBytes(hop), AddressLength(hop)) == 0;
      } else if (a.rta_type == NDA_LLADDR && RTA_PAYLOAD(&a) == address.size()) {
        std::memcpy(address.data(), RTA_DATA(&a), address.size());
        linked = true;
      }
    });
    if (same && linked) {
      mac = address;
      found = TLookup::Found;
    }
  });
  return error != 0 ? TLookup::Failed : found;
}

// Has the kernel resolve the entry as its own first datagram would (NTF_USE).
void Resolve(const TSockAddress& hop, int interface) {
  TRequest<ndmsg> request(RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE | NLM_F_ACK);
  request.Body.ndm_family = static_cast<unsigned char>(hop.Family());
  request.Body.ndm_ifindex = interface;
  request.Body.ndm_flags = NTF_USE;
  request.Add(NDA_DST, AddressBytes(hop), AddressLength(hop));
  Ask(request, [](const nlmsghdr&) {});
}

// The address the stack sends from towards dest: a UDP socket's after a connect, which
// sends nothing.
std::string SourceTowards(const TSockAddress& dest, const std::string& interface,
                          TSockAddress& source) {
  const int fd = socket(dest.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemReason(errno);
  TSockAddress to = dest;
  to.SetPort(9);
  socklen_t length = TSockAddress::Room;
  int error = 0;
  if (!interface.empty() && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                                       static_cast<socklen_t>(interface.size())) != 0)
    error = errno;
  if (error == 0 && connect(fd, to.Raw(), to.Length()) != 0) error = errno;
  if (error == 0 && getsockname(fd, source.Raw(), &length) != 0) error = errno;
  close(fd);
  source.SetPort(0);
  return error == 0 ? std::string() : SystemReason(error, HostText(dest));
}

bool InterfaceMac(const std::string& name, TMacAddress& mac) {
  ifreq request{};
  if (name.size() >= sizeof request.ifr_name) return false;
  std::memcpy(request.ifr_name, name.data(), name.size());
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool read = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  close(fd);
  if (!read || request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return false;
  std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  return true;
}

}  // namespace

std::string FindNextHop(const TSockAddress& dest, const std::string& interface,
                        const TSockAddress& local, TNextHop& out) {
  int named = 0;
  if (!interface.empty()) {
    named = static_cast<int>(if_nametoindex(interface.c_str()));
    if (named == 0) return interface + ": no such interface";
  }
  TRoute route;
  if (const int error = FindRoute(dest, named, route); error != 0)
    return "no route to " + HostText(dest) + ": " + SystemReason(error);
  if (route.Type != RTN_UNICAST || route.Interface == 0)
    return HostText(dest) + " is not a unicast address of another host";
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(static_cast<unsigned>(route.Interface), name) == nullptr)
    return "the route's interface is gone";
  out.Interface = route.Interface;
  out.InterfaceName = name;
  if (!InterfaceMac(out.InterfaceName, out.SourceMac))
    return out.InterfaceName + " is not an Ethernet interface";
  out.Source = local;
  if (local.IsAny() || local.Family() == 0) {
    if (std::string why = SourceTowards(dest, interface, out.Source); !why.empty()) return why;
  }
  const TSockAddress hop = route.Gateway.Family() != 0 ? route.Gateway : dest;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(NeighbourWaitMs);
  for (bool asked = false;; asked = true) {
    const TLookup lookup = LookUpNeighbour(hop, out.Interface, out.DestMac);
    if (lookup == TLookup::Found) return {};
    if (lookup == TLookup::Failed) return "the neighbour table cannot be read";
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!asked) Resolve(hop, out.Interface);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "no neighbour entry for " + HostText(hop) + " on " + out.InterfaceName +
         ": it did not answer " + (hop.IsV6() ? "neighbour solicitation" : "ARP");
}

}  // namespace quillmere
