// SPDX-License-Identifier: MIT
// The socket and clock calls of the STAMP loops, behind a seam so that tests can script them.
// One UDP socket of either family per loop, used from that loop's thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sock/SockAddress.h"

namespace quillmere::stamp {

struct TStampReceived {
  std::size_t Length = 0;  // the datagram's full length, even when its buffer cut it
  // As the socket names it: an IPv4 sender on an IPv6 socket as ::ffff:a.b.c.d.
  TSockAddress From;
  TSockAddress To;             // the header's destination address (port 0); family 0: unknown
  std::int64_t ArrivalNs = 0;  // the kernel's receive stamp (CLOCK_REALTIME), 0 none
  int Ttl = -1;                // the header's TTL or hop limit, -1 unknown
  int Tos = -1;                // the header's TOS byte or traffic class (DSCP and ECN), -1 unknown
};

// The IP header fields of a socket's sends.
struct TStampMarking {
  int Tos = -1;  // the TOS byte (IPv6: traffic class); -1 the system's, 0
  int Ttl = -1;  // the TTL (IPv6: hop limit); -1: 255
};

class TStampSockets {
 public:
  virtual ~TStampSockets() = default;
  // A UDP socket bound to local that reports each datagram's receive stamp, TTL (hop limit),
  // TOS (traffic class) and destination address, sends with marking and, with sendStamps, has
  // the kernel stamp each send and keep the ICMP errors about its packets; or -1 with the reason
  // in error (a failed bind as "Bind Socket Error: REASON (ADDRESS)"). With dualStack, an IPv6
  // local address takes IPv4 too (and a host without IPv6 gets an IPv4 socket at local's port).
  // The calling thread's timers get no slack from then on.
  virtual int Open(const TSockAddress& local, bool sendStamps, bool dualStack,
                   const TStampMarking& marking, std::string& error) = 0;
  // Takes up to count (1..MaxTake) datagrams without waiting, the i-th into buffers + i * slot
  // (a longer one cut there) and its facts into got[i]; how many, 0 when none waits.
  static constexpr int MaxTake = 32;
  virtual int Receive(int fd, std::uint8_t* buffers, std::size_t slot, TStampReceived* got,
                      int count) = 0;
  // Sends one datagram without waiting, from address `from` where it has a family (a To as
  // received), with the TOS byte tos where it is 0..255 (the socket's otherwise): 0, or the
  // errno of the refusal.
  virtual int Send(int fd, const std::uint8_t* data, std::size_t length, const TSockAddress& to,
                   const TSockAddress& from, int tos) = 0;
  // Up to count (1..MaxTake) of the kernel's send stamps (CLOCK_REALTIME), each with its send's
  // number on this socket, counted from 0, and of the ICMP errors that came back about sent
  // packets (a sending socket keeps them); how many, 0 when none waits.
  struct TSendStamp {
    std::uint32_t Number = 0;
    std::int64_t Ns = 0;
    // An ICMP error in place of a stamp: what it said (TUnreachable); -1 for a stamp.
    int Unreachable = -1;
  };
  virtual int TakeSendStamps(int fd, TSendStamp* stamps, int count) = 0;
  // Waits until a datagram or a send stamp waits, or timeoutNs pass (0: looks without
  // waiting); what waits then, as WaitDatagram and WaitStamp bits.
  static constexpr int WaitDatagram = 1, WaitStamp = 2;
  virtual int Wait(int fd, std::int64_t timeoutNs) = 0;
  virtual void Close(int fd) = 0;
  // CLOCK_REALTIME and CLOCK_MONOTONIC, ns.
  virtual std::int64_t RealNs() = 0;
  virtual std::int64_t MonoNs() = 0;
};

// The POSIX calls. Stateless and never destroyed.
std::shared_ptr<TStampSockets> SystemStampSockets();

}  // namespace quillmere::stamp
