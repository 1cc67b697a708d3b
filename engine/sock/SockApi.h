// SPDX-License-Identifier: MIT
// The socket calls of the workers, behind a seam so that tests can script them.
//
// Every call is made from the worker's own thread. The sockets stay in blocking mode; the data
// calls never wait because each asks for a non-blocking operation (MSG_DONTWAIT), which on
// Linux does the work of a zero time-out poll and the transfer in one system call. Only
// WaitReadable waits, for a receiver that sleeps while nothing arrives.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sock/SockAddress.h"

namespace quillmere {

// What the socket does with one datagram handed to it.
enum class TSendResult {
  Sent,      // the socket took the datagram
  NotReady,  // the socket could not take it now (nothing was sent)
  Refused,   // the socket refused it (nothing was sent, and it will not be sent again)
};

// What one send call did with the datagrams handed to it: the first Taken went out; then
// either the rest were not tried (Refused 0: not ready, try them again) or Refused of them
// were refused, with the system's reason in Error.
struct TSendOutcome {
  std::size_t Taken = 0;
  std::size_t Refused = 0;
  int Error = 0;  // errno of the refusal; 0 when nothing was refused
};

// The most datagrams one call of SendMany takes (the kernel's limit of sendmmsg).
inline constexpr std::size_t MaxSendBatch = 1024;

// What the kernel tells about one received datagram (or one coalesced buffer of them).
struct TReceived {
  std::size_t Length = 0;  // its full length, even when longer than its buffer and truncated
  TSockAddress From{};     // an IPv4 sender as IPv4 on an IPv6 socket too (Unmap)
  // UDP_GRO: the buffer holds consecutive datagrams of this size (the last may be shorter).
  std::uint16_t SegmentSize = 0;
  int Interface = 0;  // IP_PKTINFO, IPV6_PKTINFO: index of the receiving interface, 0 unknown
  std::uint64_t ArrivalNs = 0;  // SO_TIMESTAMPNS: the kernel's receive time, 0 when not asked for
  // IP_RECVTOS, IPV6_RECVTCLASS: the TOS byte (traffic class), -1 when not asked for.
  std::int16_t Tos = -1;
  std::int16_t Ttl = -1;  // IP_RECVTTL, IPV6_RECVHOPLIMIT: the TTL (hop limit), -1 not asked for
};

// What the ICMP errors that came back on a sending socket said, by kind.
enum class TUnreachable { Port, Host, Net, Other };
inline constexpr std::size_t UnreachableKinds = 4;

struct TSendErrors {
  std::uint64_t Count[UnreachableKinds] = {};

  std::uint64_t Total() const noexcept { return Count[0] + Count[1] + Count[2] + Count[3]; }
  // The kind of which there were most; Port when there were none.
  TUnreachable Most() const noexcept {
    std::size_t most = 0;
    for (std::size_t k = 1; k < UnreachableKinds; ++k) {
      if (Count[k] > Count[most]) most = k;
    }
    return static_cast<TUnreachable>(most);
  }
};

// One IPv4 address of this host's interfaces with its netmask (both in network byte order).
struct TLocalNet {
  std::uint32_t Address = 0;
  std::uint32_t Mask = 0;
};

// Receive options a receiver may ask for; each adds its fact to TReceived. On an IPv6 socket
// each is asked for both families' datagrams.
enum class TReceiveOption { PacketInfo, Gro, ArrivalTimes, Tos, Ttl };

// Options of what a socket sends: the TOS byte, the TTL of unicast and broadcast datagrams,
// the TTL of multicast ones, and the interface (an index) that multicast ones leave by; on an
// IPv6 socket the traffic class, the hop limits and the multicast interface of IPv6.
enum class TSendOption { Tos, Ttl, MulticastTtl, MulticastInterface };

// An interface of the host as the kernel names it.
struct TInterfaceState {
  int Index = 0;
  bool Up = false;  // administratively up (IFF_UP)
};

class TSockApi {
 public:
  virtual ~TSockApi() = default;
  // A UDP socket of the family, AF_INET or AF_INET6 (close-on-exec), or -1.
  virtual int Socket(int family) = 0;
  // IPV6_V6ONLY, before Bind: an IPv6 socket that takes IPv6 alone (only) or IPv4 too. 0 or -1.
  virtual int SetV6Only(int fd, bool only) = 0;
  // SO_BROADCAST = 1: 0 or -1.
  virtual int SetBroadcast(int fd) = 0;
  // Asks for a receive queue of this many bytes, as far as the system allows (beyond
  // net.core.rmem_max where the process may); best effort.
  virtual void SetReceiveBuffer(int fd, int bytes) = 0;
  virtual int Bind(int fd, const TSockAddress& address) = 0;
  // The local port of a bound socket (the system's choice for port 0); 0 where it cannot tell.
  virtual std::uint16_t BoundPort(int fd) = 0;
  // SO_REUSEPORT = 1, before Bind: the port is shared by the sockets of the same user that ask
  // for it too, the kernel keeping each source address and port on one of them. 0 or -1.
  virtual int SetReusePort(int fd) = 0;
  // After Bind, on a socket of a shared port's group of `group` sockets: each datagram goes to
  // the socket of its source port modulo `group`, in the order they bound
  // (SO_ATTACH_REUSEPORT_CBPF), so that consecutive ports spread evenly. 0 or -1.
  virtual int SpreadBySourcePort(int fd, int group) = 0;
  // A claim on the UDP port for this process's receive threads, in this network namespace, so
  // that a second receiver that would share the port with them is refused: a descriptor to
  // Close at the end, or -1 while another holds the claim.
  virtual int ClaimPort(std::uint16_t port) = 0;
  // Sends one datagram without waiting.
  virtual TSendOutcome SendTo(int fd, const void* data, std::size_t length,
                              const TSockAddress& to) = 0;
  // Sends count (1..MaxSendBatch) datagrams of length bytes, laid out back to back from data,
  // in one call (sendmmsg). A refusal after the first datagram ends the call like "not ready":
  // the rest are tried again by the next call, which then reports it.
  virtual TSendOutcome SendMany(int fd, const std::uint8_t* data, std::size_t length,
                                std::size_t count, const TSockAddress& to) = 0;
  // Has every later send longer than bytes cut into datagrams of bytes (UDP_SEGMENT): 0, or
  // the errno of a kernel that cannot.
  virtual int SetSegmentSize(int fd, int bytes) = 0;
  // The most segments one buffer may carry on this system (64 where the probe cannot tell).
  virtual std::size_t SegmentLimit() = 0;
  // Whether a segmented buffer from `from` to `to` would leave by a device that takes it whole
  // (tx-udp-segmentation on: veth, loopback, a NIC that cuts it itself), so that something
  // between here and the far end may see one frame for its datagrams; true where that cannot
  // be told. Nothing is sent.
  virtual bool SegmentsPassTheDevice(const TSockAddress& from, const TSockAddress& to) = 0;
  // Sends count datagrams of length bytes, laid out back to back from data, as one buffer that
  // the kernel or the device cuts (after SetSegmentSize(fd, length)). All or nothing.
  virtual TSendOutcome SendSegments(int fd, const std::uint8_t* data, std::size_t length,
                                    std::size_t count, const TSockAddress& to) = 0;
  // Keeps the ICMP errors about sent datagrams in the socket's error queue (IP_RECVERR,
  // IPV6_RECVERR): 0 or -1. Then the send after such an error fails with its errno instead (the
  // datagram was not sent), and a datagram that this host's queueing discipline drops fails
  // with ENOBUFS instead of passing as sent.
  virtual int SetSendErrors(int fd) = 0;
  // Takes every error waiting in the error queue, without waiting.
  virtual TSendErrors TakeSendErrors(int fd) = 0;
  // Turns the option on or off: 0, or -1 with errno set (the kernel does not know it).
  virtual int SetReceiveOption(int fd, TReceiveOption option, bool on) = 0;
  // Sets what the socket sends with: 0, or the errno of the refusal.
  virtual int SetSendOption(int fd, TSendOption option, int value) = 0;
  // Sends and receives only through the named interface (SO_BINDTODEVICE): 0 or the errno.
  virtual int BindToDevice(int fd, const std::string& interface) = 0;
  // The interface of this name, or none when the host has no such interface.
  virtual std::optional<TInterfaceState> FindInterface(const std::string& name) = 0;
  // Joins (join) or leaves the multicast group on the interface with this index (0: the one
  // that the route to the group names); with a source other than 0.0.0.0, only that sender's
  // datagrams (IGMPv3, MLDv2 source-specific). 0, or the errno of the refusal.
  virtual int SetMembership(int fd, bool join, const TSockAddress& group,
                            const TSockAddress& source, int interface) = 0;
  // Fixes the socket's peer, which looks the route up once: 0, or the errno of a destination
  // without a route. Then the sends from this thread on that socket to that peer use that
  // route, and an ICMP error about an earlier datagram fails the next send (nothing sent) even
  // without SetSendErrors (ECONNREFUSED for a port unreachable); only datagrams from the peer
  // are received.
  virtual int Connect(int fd, const TSockAddress& to) = 0;
  // Takes up to `count` datagrams without waiting, the i-th into buffers + i * slot (slot bytes
  // of room) and its length and source into got[i], with the options' facts only when `facts`
  // is true (they cost the kernel time). Returns how many were taken: 0 when none was waiting
  // or the receive failed. One datagram (count 1) is one plain receive.
  virtual int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got,
                          int count, bool facts) = 0;
  // Datagrams the socket's queue has dropped so far, modulo 2^32 (the count that SO_RXQ_OVFL
  // reports, read with SO_MEMINFO), or none where the kernel does not tell.
  virtual std::optional<std::uint32_t> QueueDrops(int fd) = 0;
  // Waits until a datagram waits, timeoutMs pass or a signal comes.
  virtual void WaitReadable(int fd, int timeoutMs) = 0;
  // Mb/s that the interface with this index reports (/sys/class/net/IF/speed), if any.
  virtual std::optional<double> LinkSpeedMbps(int interface) = 0;
  // Whether IPv6 is off for every interface of this network namespace, present and future
  // (net.ipv6.conf.*.disable_ipv6, the default's too, or no IPv6 at all): no IPv6 datagram can
  // come.
  virtual bool IPv6Off() = 0;
  // The index of the interface that a datagram from `from` to `to` leaves by (the one holding
  // the source address the route picks), 0 where it cannot be told. Nothing is sent.
  virtual int InterfaceTowards(const TSockAddress& from, const TSockAddress& to) = 0;
  // The IPv4 addresses of this host's interfaces (getifaddrs); none where it cannot tell.
  virtual std::vector<TLocalNet> LocalNets() = 0;
  virtual void Close(int fd) = 0;
};

// The POSIX sockets. Stateless and never destroyed.
std::shared_ptr<TSockApi> SystemSockets();

}  // namespace quillmere
