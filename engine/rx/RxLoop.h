// SPDX-License-Identifier: MIT
// The receive worker's set-up and loop pass, apart from its thread so tests can drive them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Clock.h"
#include "Figures.h"
#include "Settings.h"
#include "SockError.h"
#include "rx/RxFigures.h"
#include "rx/RxIdle.h"
#include "rx/RxPath.h"
#include "rx/RxReporter.h"
#include "rx/SenderTable.h"
#include "sock/SockApi.h"
#include "wire/Datagram.h"

namespace quillmere {

// Room for one coalesced UDP_GRO buffer: the largest UDP datagram.
inline constexpr std::size_t GroBufferSize = 65536;
// Coalesced buffers taken per call at most, so that the buffers stay at 1 MiB (and the
// process within 8 MiB).
inline constexpr std::int32_t MaxGroBatch = 16;
// Longest wait of a sleeping receiver, so that a stop request is seen soon.
inline constexpr std::int32_t MaxIdleWaitMs = 20;

struct TRxConfig {
  std::int32_t RefreshMs;    // measurement interval, > 0
  std::string LocalAddr;     // empty: any local address
  std::int32_t Batch = 1;    // datagrams (with Gro: buffers) per receive call, 1..MaxBatch
  bool Gro = false;          // take coalesced buffers (UDP_GRO) and count each datagram in them
  TIdle Idle = TIdle::Spin;  // what a pass that got nothing does (TRxIdle)
  bool Report = false;       // report to each sender what arrived of its stream (TRxReporter)
  // The receive threads that share the port (SO_REUSEPORT, TSockApi::SetReusePort); 0: none.
  std::int32_t ReusePort = 0;
  // Port, interface, group and the IP fields asked for (Port, Interface, Group, Source,
  // IpFields and ExpectDscp are looked at).
  TPathSettings Path = {};
  // Wall-clock stamps give a one-way delay when they come from this host (its tag) or when
  // the clocks are said to be synchronised; TAI ones with this host's TAI - UTC (0: none).
  bool ClocksSynced = false;
  std::uint32_t HostTag = 0;
  std::int32_t TaiOffset = 0;
  // Reads closing datagrams and counts the numbers lost before a low first arrival
  // (TSenderStream); the window's receiver does neither.
  bool StreamEdges = false;
};

TRxConfig RxConfigOf(const TTestSettings& settings);

// Bytes of receive queue the receiver asks for, so that a burst that the loop takes in on
// average is not dropped in the socket queue meanwhile.
inline constexpr int ReceiveQueueBytes = 8 * 1024 * 1024;
// The same for the batched and coalesced paths, at millions of datagrams a second: a few
// milliseconds without the CPU must not drop the queue. Kernel memory, used only when it fills.
inline constexpr int FastReceiveQueueBytes = 64 * 1024 * 1024;

class TRxLoop {
 public:
  // Keeps its own copy of the configuration. `out` gets rate and loss (the window's figures),
  // `report` the whole interval and the run's summary.
  TRxLoop(TRxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out,
          TPublishedRxFigures& report);
  ~TRxLoop();  // closes the socket if it is still open
  TRxLoop(const TRxLoop&) = delete;
  TRxLoop& operator=(const TRxLoop&) = delete;

  // Opens, configures and binds the socket to its port and starts the clock. On failure
  // releases the socket, sets SockError to the step's message and returns false.
  bool SetUp();
  // What a failed SetUp() set SockError to, with its reason.
  const TSockFailure& Failure() const noexcept { return FFailure; }
  // One pass: takes what one receive call gives (one datagram by default), then checks the
  // interval. Never waits, except that a receiver that sleeps and found the queue empty (got
  // less than it asked for) waits (TRxIdle) for a datagram, the interval's end or
  // MaxIdleWaitMs, whichever comes first.
  void Pass();
  // Closes the current interval early and publishes it and the run's summary. Once, after the
  // last pass; no interval is published when it is empty and no time has passed.
  void Finish();

 private:
  void Take(const std::uint8_t* data, std::size_t have, std::size_t length, const TReceived& facts);
  // After a datagram that may have forgotten an established sender.
  void ForgetGone();
  // A datagram of `have` bytes (MinStampedPayload or more) that may carry a send stamp.
  void TakeStamp(TSenderStream& stream, const std::uint8_t* data, std::size_t have,
                 std::uint64_t arrivedNs);
  void EndInterval(std::uint32_t elapsed);
  void LookForInterface();

  const TRxConfig FConfig;
  TSockApi& FSockets;
  TClock& FClock;
  TPublishedFigures& FOut;
  TPublishedRxFigures& FReport;

  int FSocket = -1;
  TSockFailure FFailure;
  std::size_t FSlot = DatagramBufferSize;
  std::vector<std::uint8_t> FBuffers;
  std::vector<TReceived> FFacts;
  TSenderTable FSenders{MaxSenders, FConfig.StreamEdges};
  TRxReporter FReporter{FSockets, FConfig.Path.Port, FConfig.RefreshMs};
  TRxIdle FIdle{FConfig.Idle, FClock, FSockets};
  std::uint32_t FNow = 0;        // this pass's clock reading, taken only for reports
  bool FArrivalTimes = false;    // asked for once the first stamped datagram came
  TIntervalCounts FCounts;       // of the interval; its Ms is set at the end
  std::uint64_t FMalformed = 0;  // of the interval
  std::uint64_t FRunStartNs = 0;
  bool FHeard = false;       // some sender, since the run began
  std::uint64_t FNowNs = 0;  // this pass's arrivals, ns since the run began
  std::uint32_t FDrops = 0;  // the socket's drop count at the last interval's end
  std::uint32_t FRunDropsAtStart = 0;
  int FInterface = 0;
  const bool FIpFields = ReadsIpFields(FConfig.Path);
  int FPathInterface = 0;       // the index of the interface it is bound to, 0 none
  bool FJoined = false;         // a member of the group
  bool FInterfaceSeen = false;  // in this interval
  std::uint32_t FIntervalStart = 0;
  std::uint64_t FInterval = 0;
  std::uint64_t FRunMs = 0;
  std::uint64_t FRunDatagrams = 0;
  std::uint64_t FRunMalformed = 0;
};

}  // namespace quillmere
