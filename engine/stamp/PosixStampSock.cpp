// SPDX-License-Identifier: MIT
#include <errno.h>
#include <time.h>
// After time.h: errqueue.h uses timespec.
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "SockError.h"
#include "sock/PosixSockets.h"
#include "stamp/StampSock.h"

namespace quillmere::stamp {
namespace {

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return Ns(t);
}

// Room for the receive stamp (either form), the TTL or hop limit and the TOS or traffic class
// (each of either family), the destination of either family and an error record.
constexpr std::size_t StampControlBytes =
    CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(scm_timestamping)) +
    4 * CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(in6_pktinfo)) +
    CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6));

struct TStampControl {
  alignas(cmsghdr) std::uint8_t Bytes[StampControlBytes];
};

// A message over one buffer (none: vector null), to or from name where given, with controlBytes
// of room for control messages.
msghdr Message(TSockAddress* name, socklen_t nameLength, iovec* vector, TStampControl& control,
               std::size_t controlBytes) {
  msghdr msg{};
  msg.msg_name = name != nullptr ? name->Raw() : nullptr;
  msg.msg_namelen = nameLength;
  msg.msg_iov = vector;
  msg.msg_iovlen = vector != nullptr ? 1 : 0;
  msg.msg_control = controlBytes > 0 ? control.Bytes : nullptr;
  msg.msg_controllen = controlBytes;
  return msg;
}

// The headers of one batch of receives (recvmmsg), built for each call.
struct TStampBatch {
  mmsghdr Headers[TStampSockets::MaxTake];
  iovec Vectors[TStampSockets::MaxTake];
  TSockAddress Names[TStampSockets::MaxTake];
  TStampControl Controls[TStampSockets::MaxTake];

  // Up to count messages without waiting, the i-th into buffers + i * slot (none: no data).
  int Take(int fd, std::uint8_t* buffers, std::size_t slot, int count, int flags) {
    const int n = count < TStampSockets::MaxTake ? count : TStampSockets::MaxTake;
    for (int i = 0; i < n; ++i) {
      Vectors[i] = {buffers != nullptr ? buffers + static_cast<std::size_t>(i) * slot : nullptr,
                    slot};
      Headers[i] =
          mmsghdr{Message(&Names[i], TSockAddress::Room, buffers != nullptr ? &Vectors[i] : nullptr,
                          Controls[i], sizeof Controls[i].Bytes),
                  0};
    }
    const int taken =
        recvmmsg(fd, Headers, static_cast<unsigned>(n), flags | MSG_DONTWAIT, nullptr);
    return taken > 0 ? taken : 0;
  }
};

class TPosixStampSockets final : public TStampSockets {
 public:
  int Open(const TSockAddress& local, bool sendStamps, bool dualStack, const TStampMarking& marking,
           std::string& error) override {
    TSockAddress at = local;
    int fd = socket(at.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A host without IPv6 still answers IPv4 where no address asked for IPv6.
    if (fd < 0 && dualStack && errno == EAFNOSUPPORT) {
      at = AnyAddress(AF_INET, local.Port());
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return -1;
    }
    if (!SetOptions(fd, at.IsV6(), sendStamps, dualStack, marking)) {
      error = std::string("socket options: ") + std::strerror(errno);
      close(fd);
      return -1;
    }
    // A queue for the bursts of a fast sender, beyond net.core.rmem_max where the process may.
    const int queue = 4 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    // The loop's waits are the send schedule: the kernel's default 50 us slack would stretch
    // each of them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (bind(fd, at.Raw(), at.Length()) != 0) {
      // As the receive worker says it: the window's text, the reason and the address.
      error = "Bind Socket Error: " + SystemReason(errno, AddressAndPort(at));
      close(fd);
      return -1;
    }
    return fd;
  }

  // The stamps, the TTL, TOS and destination reports and the marking; an IPv6 socket reports
  // both families' (IPv4's for the IPv4 datagrams it takes with dualStack).
  static bool SetOptions(int fd, bool v6, bool sendStamps, bool dualStack,
                         const TStampMarking& marking) {
    const int on = 1, ttl = marking.Ttl >= 0 ? marking.Ttl : 255, only = dualStack ? 0 : 1;
    const int tos = marking.Tos;
    // The send stamp as the packet enters the sending device's queueing discipline, not as the
    // driver takes it: a queue on this host's own interface is part of the round trip.
    unsigned stamping = SOF_TIMESTAMPING_TX_SCHED | SOF_TIMESTAMPING_SOFTWARE |
                        SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    const bool v4 = !v6 || dualStack;
    // A sender keeps the ICMP errors about its packets: the reason a reflector is silent.
    const bool errors =
        !sendStamps || (v6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on)
                           : setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on)) == 0;
    return errors && setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
           (!v6 ||
            (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0 &&
             setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0 &&
             setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0 &&
             setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on) == 0 &&
             setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0 &&
             (tos < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0))) &&
           (!v4 || (setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0 &&
                    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0 &&
                    setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on) == 0 &&
                    setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 &&
                    (tos < 0 || setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0))) &&
           (!sendStamps ||
            setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping) == 0);
  }

  int Receive(int fd, std::uint8_t* buffers, std::size_t slot, TStampReceived* got,
              int count) override {
    thread_local TStampBatch batch;
    const int taken = batch.Take(fd, buffers, slot, count, MSG_TRUNC);
    for (int i = 0; i < taken; ++i) Read(batch.Headers[i], got[i]);
    return taken;
  }

  static void Read(mmsghdr& m, TStampReceived& got) {
    msghdr& msg = m.msg_hdr;
    got = TStampReceived{};
    got.Length = m.msg_len;
    got.From = *static_cast<const TSockAddress*>(static_cast<void*>(msg.msg_name));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        got.ArrivalNs = Ns(at);
      } else if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                 (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
        std::memcpy(&got.Ttl, CMSG_DATA(c), sizeof got.Ttl);
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
        got.Tos = *CMSG_DATA(c);  // one byte
      } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
        std::memcpy(&got.Tos, CMSG_DATA(c), sizeof got.Tos);
      } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
        // Of an IPv4 datagram too, as ::ffff:a.b.c.d: the form the reply's source takes here.
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = info.ipi6_addr;
        if (IN6_IS_ADDR_LINKLOCAL(&to.sin6_addr)) to.sin6_scope_id = info.ipi6_ifindex;
        got.To = to;
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && !got.From.IsV6()) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = info.ipi_addr;
        got.To = to;
      }
    }
  }

  int Send(int fd, const std::uint8_t* data, std::size_t length, const TSockAddress& to,
           const TSockAddress& from, int tos) override {
    iovec vector{const_cast<std::uint8_t*>(data), length};
    TStampControl control{};  // zero: CMSG_NXTHDR reads the next header's length
    TSockAddress name = to;
    const bool marked = tos >= 0 && tos <= 255;
    // The reply leaves from the address its packet came to, on a host with several.
    const std::size_t room = (from.IsV6()                ? CMSG_SPACE(sizeof(in6_pktinfo))
                              : from.Family() == AF_INET ? CMSG_SPACE(sizeof(in_pktinfo))
                                                         : 0) +
                             (marked ? CMSG_SPACE(sizeof(int)) : 0);
    msghdr msg = Message(&name, name.Length(), &vector, control, room);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (from.IsV6()) {
      in6_pktinfo info{};
      info.ipi6_addr = from.V6().sin6_addr;
      info.ipi6_ifindex = from.V6().sin6_scope_id;
      c = Put(msg, c, IPPROTO_IPV6, IPV6_PKTINFO, &info, sizeof info);
    } else if (from.Family() == AF_INET) {
      in_pktinfo info{};
      info.ipi_spec_dst = from.V4().sin_addr;
      c = Put(msg, c, IPPROTO_IP, IP_PKTINFO, &info, sizeof info);
    }
    // An IPv4 destination on an IPv6 socket (::ffff:a.b.c.d) is sent as IPv4: its TOS, not a
    // traffic class.
    TSockAddress plain = to;
    plain.Unmap();
    if (marked && plain.IsV6())
      Put(msg, c, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    else if (marked)
      Put(msg, c, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    return sendmsg(fd, &msg, MSG_DONTWAIT) < 0 ? errno : 0;
  }

  // Writes a control message at c, the message's next free one; returns the one after it.
  static cmsghdr* Put(msghdr& msg, cmsghdr* c, int level, int type, const void* data,
                      std::size_t size) {
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), data, size);
    return CMSG_NXTHDR(&msg, c);
  }

  int TakeSendStamps(int fd, TSendStamp* stamps, int count) override {
    thread_local TStampBatch batch;
    const int taken = batch.Take(fd, nullptr, 0, count, MSG_ERRQUEUE);
    int kept = 0;
    for (int i = 0; i < taken; ++i) kept += ReadStamp(batch.Headers[i].msg_hdr, stamps[kept]);
    return kept;
  }

  // 1 when the error record is a send stamp with its number, or an ICMP error.
  static int ReadStamp(msghdr& msg, TSendStamp& stamp) {
    bool stamped = false, numbered = false;
    stamp.Unreachable = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
        scm_timestamping stamps;
        std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
        stamp.Ns = Ns(stamps.ts[0]);
        stamped = stamp.Ns != 0;
      } else if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                 (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
        sock_extended_err e;
        std::memcpy(&e, CMSG_DATA(c), sizeof e);
        if (e.ee_errno == ENOMSG && e.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
          stamp.Number = e.ee_data;
          numbered = true;
        }
        if (const std::optional<TUnreachable> kind = UnreachableOf(e)) {
          stamp.Unreachable = static_cast<int>(*kind);
          return 1;
        }
      }
    }
    return stamped && numbered ? 1 : 0;
  }

  int Wait(int fd, std::int64_t timeoutNs) override {
    pollfd watched{fd, POLLIN, 0};  // POLLERR, for a waiting send stamp, is always reported
    const std::int64_t ns = timeoutNs > 0 ? timeoutNs : 0;
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    if (ppoll(&watched, 1, &timeout, nullptr) <= 0) return 0;
    return ((watched.revents & POLLIN) != 0 ? WaitDatagram : 0) |
           ((watched.revents & POLLERR) != 0 ? WaitStamp : 0);
  }

  void Close(int fd) override { close(fd); }
  std::int64_t RealNs() override { return Now(CLOCK_REALTIME); }
  std::int64_t MonoNs() override { return Now(CLOCK_MONOTONIC); }
};

}  // namespace

std::shared_ptr<TStampSockets> SystemStampSockets() {
  // Leaked on purpose, as the other system seams: a loop still running at exit keeps using it.
  static TPosixStampSockets* const sockets = new TPosixStampSockets;
  return std::shared_ptr<TStampSockets>(std::shared_ptr<TStampSockets>{}, sockets);
}

}  // namespace quillmere::stamp
