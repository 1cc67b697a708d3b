// The receive worker's set-up and loop pass, apart from its thread so tests can drive them.
#pragma once

#include <cstdint>
#include <string>

#include "Clock.h"
#include "Datagram.h"
#include "Figures.h"
#include "Settings.h"
#include "SockApi.h"

namespace quillmere {

struct TRxConfig {
  std::int32_t RefreshMs;  // measurement interval, > 0
  std::string LocalAddr;   // empty: any local address
};

TRxConfig RxConfigOf(const TTestSettings& settings);

// Bytes of receive queue the receiver asks for, so that a burst that the loop takes in on
// average is not dropped in the socket queue meanwhile.
inline constexpr int ReceiveQueueBytes = 8 * 1024 * 1024;

class TRxLoop {
 public:
  // Keeps its own copy of the configuration.
  TRxLoop(TRxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out);
  ~TRxLoop();  // closes the socket if it is still open
  TRxLoop(const TRxLoop&) = delete;
  TRxLoop& operator=(const TRxLoop&) = delete;

  // Opens, configures and binds the socket to TestPort and starts the clock. On failure
  // releases the socket, sets SockError to the step's message and returns false.
  bool SetUp();
  // One pass: takes at most one datagram, then checks the interval. Never waits.
  void Pass();

 private:
  void EndInterval(std::uint32_t elapsed);

  const TRxConfig FConfig;
  TSockApi& FSockets;
  TClock& FClock;
  TPublishedFigures& FOut;

  int FSocket = -1;
  // All zero before every receive: bytes a short datagram lacks read as zero.
  std::uint8_t FBuffer[DatagramBufferSize] = {};
  std::uint32_t FCount = 0;
  std::uint32_t FFirst = 0;  // 0: no numbered datagram yet in this interval
  std::uint32_t FLast = 0;
  std::uint32_t FFrameSize = 0;
  std::uint32_t FIntervalStart = 0;
};

// Percent of the interval's numbered span [first, last] that did not arrive. An empty or
// inverted span (duplicates, reordering, a restart of the numbering) has nothing missing in it.
double LossPercent(std::uint32_t first, std::uint32_t last, std::uint32_t received);

}  // namespace quillmere
