// SPDX-License-Identifier: MIT
// One test run's settings as a front end gathers them, and their one check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/Frame.h"

namespace quillmere {

// The window's range of frame sizes; the smallest carries an 8-byte payload over IPv4, and over
// IPv6 (whose header is 20 bytes longer) the smallest is 74.
inline constexpr std::int32_t MinFrameSize = SmallestFrame(false);
inline constexpr std::int32_t MaxFrameSize = 1518;
inline constexpr std::int32_t MinFrameSizeIPv6 = SmallestFrame(true);
inline constexpr std::int32_t MinPacketRate = 0;
inline constexpr std::int32_t MaxPacketRate = 10000;
// The command line's transmitter goes beyond the window's range.
inline constexpr std::int32_t MaxCliPacketRate = 100000000;
inline constexpr std::int32_t MaxStreams = 64;
inline constexpr std::int32_t MinRefreshTime = 1;
inline constexpr std::int32_t MaxRefreshTime = 60;
inline constexpr std::int32_t MinBatch = 1;
inline constexpr std::int32_t MaxBatch = 1024;  // the kernel's limit of sendmmsg and recvmmsg
// UDP port of test traffic unless a run names another: the destination of every datagram, the
// local port of a receiver. The window always uses it.
inline constexpr std::int32_t TestPort = 1500;

// The IP family of a run where no address names one: the window's is IPv4 alone; the command
// line's takes either (-4, -6 choose), a receiver then both on one socket.
enum class TFamily { Inet4, Inet6, Either };

// How test traffic travels beyond the window's IPv4 unicast or broadcast to TestPort: the
// command line's choices, each off by default.
struct TPathSettings {
  std::int32_t Port = TestPort;     // tx: the destination port; rx: the local port (1..65535)
  std::int32_t Tos = -1;            // tx: the IP TOS byte (DSCP << 2 | ECN); -1: the system's (0)
  std::int32_t Ttl = -1;            // tx: the TTL (1..255); -1: the system's (64; to a group 1)
  std::string Interface = {};       // tx, rx: only through this interface (SO_BINDTODEVICE)
  std::string Group = {};           // rx: the multicast group to join; empty: none
  std::string Source = {};          // rx with Group: only this sender's datagrams (IGMPv3, MLDv2)
  bool IpFields = false;            // rx: per sender the DSCP, ECN and TTL values that arrived
  std::int32_t ExpectDscp = -1;     // rx: count datagrams that arrive with another DSCP; -1: none
  TFamily Family = TFamily::Inet4;  // Inet4: addresses are IPv4 texts alone
  std::int32_t SourcePort = 0;      // tx: the local port (1..65535); 0: the system's choice
};

// What a worker does while nothing is due or waiting: spin (the window), sleep, or (a
// receiver) keep taking while datagrams keep coming and sleep after a quiet spell.
enum class TIdle { Spin, Sleep, Hybrid };

// The clock of a send stamp. Monotonic: only its own host can compare two of them (jitter);
// Utc, Tai: comparable with a receiver's clock on this host or one kept synchronised (delay).
enum class TStampScale : std::uint8_t { Monotonic, Utc, Tai };

// The AF_XDP path of the command line (engine/xdp): frames go through an XDP socket of the
// interface, in copy mode or in the driver's zero-copy mode, instead of the stack's UDP path.
enum class TXdp { Off, Copy, ZeroCopy };

// A paced transmitter hands its due datagrams over once a millisecond by default; coarser
// bursts cost less CPU and put more datagrams back to back on the wire.
inline constexpr std::int32_t MinBurstMs = 1;
inline constexpr std::int32_t MaxBurstMs = 10;

struct TTestSettings {
  bool Transmit = true;
  std::int32_t FrameSize = MaxFrameSize;
  std::int32_t PacketRate = 0;
  std::int32_t RefreshTime = 1;
  std::string LocalAddr = {};  // empty: any local address
  std::string DestAddr = {};   // empty: the limited broadcast address (transmit only)
  // The faster paths of the command line; the window keeps these defaults.
  std::int32_t Batch = 1;  // datagrams (rx with Gro: coalesced buffers) per system call
  bool Gro = false;        // receiver: takes coalesced buffers (UDP_GRO)
  TIdle Idle = TIdle::Spin;
  bool Report = false;  // receiver: reports to each sender what arrived (rx --report)
  // Receiver: shares the port with the run's other receive threads, this many in all, each
  // sender on the socket of its source port modulo that number; 0: the port is its own.
  std::int32_t ReusePort = 0;
  std::int32_t Cpu = -1;       // the worker's thread runs on this CPU only; -1: where it may
  bool Gso = false;            // transmitter: one buffer per call, cut by the kernel (UDP_SEGMENT)
  bool GsoWhereTaken = false;  // transmitter: Gso where the kernel takes it, else Batch calls
  // Transmitter: send times from payload byte 8, of this clock; none without.
  std::optional<TStampScale> Timestamps = std::nullopt;
  bool ClocksSynced = false;  // receiver: other hosts' wall-clock stamps are comparable with ours
  // Receiver: reads the senders' closing datagrams and counts the numbers lost before a first
  // arrival low enough to begin a numbering (the command line's; the window keeps its rule).
  bool StreamEdges = false;
  TPathSettings Path = {};
  bool SendErrors = false;  // transmitter: reads the ICMP errors that come back (IP_RECVERR)
  TXdp Xdp = TXdp::Off;     // the datagrams through an XDP socket (engine/xdp/XdpPath.h)
  // Transmitter, paced: the due datagrams go every this many ms (MinBurstMs..MaxBurstMs).
  std::int32_t BurstMs = MinBurstMs;
};

// The family (AF_INET, AF_INET6) of the run's traffic: its destination's, else its local
// address's or group's, else the one the settings choose; AF_UNSPEC for a receiver of either.
int RunFamily(const TTestSettings& settings);

// The family of a receiver's socket: its group's or local address's, else IPv4 for the window
// (TFamily::Inet4) and IPv6 (which takes IPv4 too unless the run chose IPv6) for the others.
int ReceiveFamily(const TPathSettings& path, const std::string& localAddr);

// The first problem found, as a one-line text, or empty when a run may start. The local
// address is checked before the destination (in both modes), then the ranges.
// maxRate: the front end's highest packet rate.
std::string CheckTestSettings(const TTestSettings& settings, std::int32_t maxRate = MaxPacketRate);

}  // namespace quillmere
