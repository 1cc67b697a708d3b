// SPDX-License-Identifier: MIT
// The transmit worker's set-up and loop pass, apart from its thread so tests can drive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "Figures.h"
#include "Settings.h"
#include "SockError.h"
#include "sock/SockApi.h"
#include "wire/Datagram.h"

namespace quillmere {

struct TTxConfig {
  std::int32_t PayloadLen;  // 8..1472 (IPv6: ..1452)
  std::int32_t PacketRate;  // frames per second; 0 = as fast as the socket takes them
  std::int32_t RefreshMs;   // measurement interval, > 0
  std::string LocalAddr;    // empty: any local address
  std::string DestAddr;     // empty: 255.255.255.255; IPv4 or IPv6, the socket's family
  // The most due datagrams handed to the kernel in one call, 1..MaxSendBatch; with more than
  // one, a pass sends up to this many of those that are due (sendmmsg).
  std::int32_t Batch = 1;
  // The datagrams of one call go as one buffer that the kernel or the device cuts
  // (UDP_SEGMENT), at most the kernel's segment limit and 64 KiB of them.
  bool Gso = false;
  // Payload bytes 8..15 carry the send time where the payload has room for it: monotonic
  // (GetNanoseconds) in 16 bytes or more; a wall clock (GetWallNanoseconds) with its marker and
  // HostTag in 22 bytes or more (wire/Datagram.h).
  std::optional<TStampScale> Timestamps = std::nullopt;
  // The loop sleeps (Idle) between passes: a pass then sends everything due before it checks
  // the interval, so that a late wake-up does not move its backlog into the next interval.
  bool Sleeps = false;
  // Not 0: every datagram carries this cookie (payload of MinCookiePayload or more), asking the
  // receiver for reports; no send stamps then.
  std::uint64_t Cookie = 0;
  // Not 0: a paced loop that falls this many datagrams behind its schedule (a stall of its
  // process) does not send the overdue ones in a burst: the schedule moves on from now, and
  // FellBehind() says so. 0: it catches up.
  std::uint64_t MaxBehind = 0;
  // The socket keeps the ICMP errors that come back (TSockApi::SetSendErrors): they are
  // counted as unreachable, and the datagram whose send reported one goes again.
  bool SendErrors = false;
  // Gso where the kernel takes it and cuts the buffer before the sending device, so that the
  // link carries the same frames (set up once; a refused buffer turns it off for the rest of
  // the run, and its datagrams go in a batch call instead), else batch calls.
  bool GsoWhereTaken = false;
  // Port, marking, TTL, interface (Tos, Ttl, Interface, Port and SourcePort are looked at).
  TPathSettings Path = {};
  std::uint32_t HostTag = 0;  // after a wall-clock stamp (HostTagOfThisHost)
  // Paced: what is due goes every this many ms (1..MaxBurstMs), so a burst carries that many
  // milliseconds' datagrams back to back: fewer wake-ups and calls for the same rate.
  std::int32_t BurstMs = 1;
};

// Longest sleep of Idle(), so that a stop request is seen soon even at the slowest rates.
inline constexpr std::uint32_t MaxIdleSleepMs = 20;

// The loop's configuration for a run's settings: the one place where a frame size becomes the
// payload length that goes on the wire.
TTxConfig TxConfigOf(const TTestSettings& settings);

class TTxLoop {
 public:
  // Keeps its own copy of the configuration.
  TTxLoop(TTxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out);
  ~TTxLoop();  // closes the socket if it is still open
  TTxLoop(const TTxLoop&) = delete;
  TTxLoop& operator=(const TTxLoop&) = delete;

  // Opens, configures and binds the socket and starts the clock. On failure sets SockError to
  // the step's message, releases the socket and returns false.
  bool SetUp();
  // One pass: sends what is due, up to one call's worth (with Sleeps: calls until none is
  // due, the socket takes no more, the interval ends or MaxIdleSleepMs have passed), then
  // checks the interval. Never waits. False when nothing was due.
  bool Pass();
  // Sleeps until the next datagram falls due or the interval ends, at most MaxIdleSleepMs.
  void Idle();
  // Closes the current interval early and publishes it, as a stop does. Once, after the last
  // pass; nothing is published when the interval is empty and no time has passed.
  void Finish();
  // True once the device or kernel refused a segmented send; SockError then says why and
  // the loop must end.
  bool Failed() const noexcept { return FFailed; }
  // What a failed SetUp() or a Failed() loop set SockError to, with its reason.
  const TSockFailure& Failure() const noexcept { return FFailure; }
  // The socket, for a caller that reads what comes back on it (reports); -1 before SetUp.
  int Socket() const noexcept { return FSocket; }
  // Sequence numbers handed to the socket so far, refused ones too.
  std::uint64_t Numbered() const noexcept { return FTotal; }
  // True once the loop fell more than MaxBehind datagrams behind its schedule.
  bool FellBehind() const noexcept { return FFellBehind; }

 private:
  friend struct TTxLoopProbe;  // tests: start the numbering near the 32-bit wrap

  std::uint64_t Target(std::uint64_t elapsedMs) const;
  std::uint64_t BurstSpacing() const;  // ms
  // The target at the start of the burst that elapsedMs falls in.
  std::uint64_t BurstTarget(std::uint64_t elapsedMs) const;
  std::size_t Due(std::uint32_t now);
  void CatchUp(std::uint32_t start);
  void Send(std::size_t count);
  TSendOutcome Call(std::size_t count);  // one send call of count due datagrams
  std::uint64_t TakeSendErrors();        // counts what waits in the error queue: how many
  bool SetUpSegmentation(const TSockAddress& local);
  void StopSegmenting();
  void EndInterval(std::uint32_t elapsed);

  const TTxConfig FConfig;
  TSockApi& FSockets;
  TClock& FClock;
  TPublishedFigures& FOut;

  const double FPerMs;  // datagrams due per millisecond
  std::size_t FPerCall = 1;
  bool FGso = false;                   // this run's calls send segmented buffers
  std::optional<TStampScale> FStamps;  // the datagrams' stamps, where they have room
  int FSocket = -1;
  bool FConnected = false;  // the socket's peer is the destination
  TSockAddress FDest;
  // FPerCall datagrams back to back; only each one's header (and stamp) ever changes.
  std::vector<std::uint8_t> FSlots;
  // Run-long counts are 64-bit so pacing holds for any run length; the wire sequence is the
  // low 32 bits of the total and wraps.
  std::uint64_t FTotal = 0;     // sequence numbers used since the start
  std::uint64_t FForgiven = 0;  // datagrams due that a stall let go (MaxBehind)
  bool FFellBehind = false;
  std::uint64_t FRunElapsed = 0;  // ms since the start
  std::uint32_t FLastTick = 0;
  std::uint64_t FCount = 0;        // datagrams the socket took in this interval
  std::uint64_t FRefused = 0;      // datagrams refused in this interval
  std::uint64_t FUnreachable = 0;  // ICMP errors read in this interval
  std::uint32_t FIntervalStart = 0;
  bool FFailed = false;
  TSockFailure FFailure;
};

}  // namespace quillmere
