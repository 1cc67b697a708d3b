// SPDX-License-Identifier: MIT
#include "sock/PosixSockets.h"

#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace quillmere {
namespace {

// Room for every fact that the options can add to one datagram; an IPv6 socket may give an
// IPv4 datagram's facts in both families' forms.
constexpr std::size_t ControlBytes = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int)) +
                                     CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(1) +
                                     CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo)) +
                                     2 * CMSG_SPACE(sizeof(int));

struct TControl {
  alignas(cmsghdr) std::uint8_t Bytes[ControlBytes];
};

int ReadInt(const cmsghdr* c) {
  int value;
  std::memcpy(&value, CMSG_DATA(c), sizeof value);
  return value;
}

void ReadFacts(const msghdr& msg, std::size_t length, const TSockAddress& from, TReceived& got) {
  got = TReceived{};
  got.Length = length;
  got.From = from;
  got.From.Unmap();
  for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      got.Interface = info.ipi_ifindex;
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
      got.Tos = *CMSG_DATA(c);  // one byte
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
      got.Ttl = static_cast<std::int16_t>(ReadInt(c));
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      got.Interface = static_cast<int>(info.ipi6_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
      got.Tos = static_cast<std::int16_t>(ReadInt(c));
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
      got.Ttl = static_cast<std::int16_t>(ReadInt(c));
    } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      got.SegmentSize = static_cast<std::uint16_t>(ReadInt(c));
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      got.ArrivalNs = static_cast<std::uint64_t>(at.tv_sec) * 1000000000u +
                      static_cast<std::uint64_t>(at.tv_nsec);
    }
  }
}

// The headers of one thread's batch receives, built once for its buffers.
struct TBatch {
  std::uint8_t* Buffers = nullptr;
  std::size_t Slot = 0;
  bool Facts = false;
  std::vector<mmsghdr> Headers;
  std::vector<iovec> Vectors;
  std::vector<TSockAddress> Names;
  std::vector<TControl> Controls;

  void Build(std::uint8_t* buffers, std::size_t slot, int count, bool facts) {
    Buffers = buffers;
    Slot = slot;
    Facts = facts;
    const auto n = static_cast<std::size_t>(count);
    Headers.assign(n, mmsghdr{});
    Vectors.resize(n);
    Names.resize(n);
    Controls.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      Vectors[i] = {buffers + i * slot, slot};
      Reset(i);
    }
  }

  // The kernel writes the lengths of what it filled in; they are set back to the room.
  void Reset(std::size_t i) {
    msghdr& m = Headers[i].msg_hdr;
    m.msg_name = Names[i].Raw();
    m.msg_namelen = TSockAddress::Room;
    m.msg_iov = &Vectors[i];
    m.msg_iovlen = 1;
    m.msg_control = Facts ? Controls[i].Bytes : nullptr;
    m.msg_controllen = Facts ? sizeof Controls[i].Bytes : 0;
  }
};

int ReceiveOne(int fd, std::uint8_t* buffer, std::size_t slot, TReceived& got) {
  // The common path: no facts, so no message header for the kernel to read.
  TSockAddress from;
  socklen_t fromLength = TSockAddress::Room;
  const ssize_t length =
      recvfrom(fd, buffer, slot, MSG_DONTWAIT | MSG_TRUNC, from.Raw(), &fromLength);
  if (length < 0) return 0;
  got = TReceived{};
  got.Length = static_cast<std::size_t>(length);
  got.From = from;
  got.From.Unmap();
  return 1;
}

int ReceiveOneWithFacts(int fd, std::uint8_t* buffer, std::size_t slot, TReceived& got) {
  TSockAddress from;
  TControl control;
  iovec vector{buffer, slot};
  msghdr msg{};
  msg.msg_name = from.Raw();
  msg.msg_namelen = TSockAddress::Room;
  msg.msg_iov = &vector;
  msg.msg_iovlen = 1;
  msg.msg_control = control.Bytes;
  msg.msg_controllen = sizeof control.Bytes;
  const ssize_t length = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
  if (length < 0) return 0;
  ReadFacts(msg, static_cast<std::size_t>(length), from, got);
  return 1;
}

}  // namespace

int TPosixSockets::SetReusePort(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 ? 0 : -1;
}

int TPosixSockets::SpreadBySourcePort(int fd, int group) {
  // The program runs with the datagram's payload at offset 0; the headers are reached from the
  // network header. IPv4: the header's length from its first byte; IPv6: a fixed 40 bytes (no
  // extension headers before UDP). The source port is the UDP header's first half-word.
  sock_filter code[] = {
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF)},
      {BPF_ALU | BPF_RSH | BPF_K, 0, 0, 4},
      {BPF_JMP | BPF_JEQ | BPF_K, 3, 0, 6},
      {BPF_LDX | BPF_B | BPF_MSH, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF)},
      {BPF_LD | BPF_H | BPF_IND, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF)},
      {BPF_JMP | BPF_JA, 0, 0, 1},
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_NET_OFF + 40)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(group)},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0 ? 0
                                                                                             : -1;
}

int TPosixSockets::ClaimPort(std::uint16_t port) {
  // A name in the abstract namespace, which belongs to the network namespace as the port does
  // and goes with the last descriptor, however the process ends.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const int length = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1,
                                   "quillmere-rx-udp-%u", static_cast<unsigned>(port));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&name), size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int TPosixSockets::SetReceiveOption(int fd, TReceiveOption option, bool on) {
  struct TOption {
    int Level, Name;
  };
  static const TOption options[] = {{IPPROTO_IP, IP_PKTINFO},
                                    {SOL_UDP, UDP_GRO},
                                    {SOL_SOCKET, SO_TIMESTAMPNS},
                                    {IPPROTO_IP, IP_RECVTOS},
                                    {IPPROTO_IP, IP_RECVTTL}};
  // The same facts of IPv6 datagrams; none for the two that both families share.
  static const TOption options6[] = {{IPPROTO_IPV6, IPV6_RECVPKTINFO},
                                     {},
                                     {},
                                     {IPPROTO_IPV6, IPV6_RECVTCLASS},
                                     {IPPROTO_IPV6, IPV6_RECVHOPLIMIT}};
  const auto i = static_cast<std::size_t>(option);
  const int value = on ? 1 : 0;
  const TOption& o6 = options6[i];
  if (o6.Level != 0 && FamilyOf(fd) == AF_INET6) {
    if (setsockopt(fd, o6.Level, o6.Name, &value, sizeof value) != 0) return -1;
    // IPv4 datagrams on the same socket (IPV6_V6ONLY off) give theirs as IPv4 does.
    setsockopt(fd, options[i].Level, options[i].Name, &value, sizeof value);
    return 0;
  }
  return setsockopt(fd, options[i].Level, options[i].Name, &value, sizeof value) == 0 ? 0 : -1;
}

int TPosixSockets::ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got,
                               int count, bool facts) {
  if (count <= 1) {
    return facts ? ReceiveOneWithFacts(fd, buffers, slot, got[0])
                 : ReceiveOne(fd, buffers, slot, got[0]);
  }
  thread_local TBatch batch;
  if (batch.Buffers != buffers || batch.Slot != slot || batch.Facts != facts ||
      batch.Headers.size() < static_cast<std::size_t>(count)) {
    batch.Build(buffers, slot, count, facts);
  }
  const int taken = recvmmsg(fd, batch.Headers.data(), static_cast<unsigned>(count),
                             MSG_DONTWAIT | MSG_TRUNC, nullptr);
  if (taken <= 0) return 0;
  for (int i = 0; i < taken; ++i) {
    const auto n = static_cast<std::size_t>(i);
    ReadFacts(batch.Headers[n].msg_hdr, batch.Headers[n].msg_len, batch.Names[n], got[n]);
    batch.Reset(n);
  }
  return taken;
}

std::optional<std::uint32_t> TPosixSockets::QueueDrops(int fd) {
  std::uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof info[0])
    return std::nullopt;
  return info[SK_MEMINFO_DROPS];
}

void TPosixSockets::WaitReadable(int fd, int timeoutMs) {
  pollfd watched{fd, POLLIN, 0};
  poll(&watched, 1, timeoutMs);
}

std::optional<double> TPosixSockets::LinkSpeedMbps(int interface) {
  char name[IF_NAMESIZE] = {};
  if (interface <= 0 || if_indextoname(static_cast<unsigned>(interface), name) == nullptr)
    return std::nullopt;
  const std::string path = std::string("/sys/class/net/") + name + "/speed";
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::nullopt;
  long speed = 0;
  // Interfaces without a speed (loopback, a link that is down) fail to read or say -1.
  const bool read = std::fscanf(file, "%ld", &speed) == 1;
  std::fclose(file);
  if (!read || speed <= 0) return std::nullopt;
  return static_cast<double>(speed);
}

bool TPosixSockets::IPv6Off() {
  // A kernel without IPv6 has no such folder.
  const std::string conf = "/proc/sys/net/ipv6/conf/";
  if (access(conf.c_str(), F_OK) != 0) return errno == ENOENT;
  std::error_code error;
  bool any = false;
  // Every interface's, and the default of those to come ("all" sets them all, but each may be
  // turned on again alone).
  for (const auto& entry : std::filesystem::directory_iterator(conf, error)) {
    if (entry.path().filename() == "all") continue;
    std::FILE* file = std::fopen((entry.path() / "disable_ipv6").c_str(), "re");
    int off = 0;
    const bool read = file != nullptr && std::fscanf(file, "%d", &off) == 1;
    if (file != nullptr) std::fclose(file);
    if (!read || off != 1) return false;
    any = true;
  }
  return any && !error;
}

std::vector<TLocalNet> TPosixSockets::LocalNets() {
  std::vector<TLocalNet> nets;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nets;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
      continue;
    nets.push_back({reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr,
                    reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr});
  }
  freeifaddrs(list);
  return nets;
}

}  // namespace quillmere
