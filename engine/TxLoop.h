// The transmit worker's set-up and loop pass, apart from its thread so tests can drive them.
#pragma once

#include <cstdint>
#include <string>

#include "Clock.h"
#include "Datagram.h"
#include "Figures.h"
#include "Settings.h"
#include "SockApi.h"

namespace quillmere {

struct TTxConfig {
  std::int32_t PayloadLen;  // 8..1472
  std::int32_t PacketRate;  // frames per second; 0 = as fast as the socket takes them
  std::int32_t RefreshMs;   // measurement interval, > 0
  std::string LocalAddr;    // empty: any local address
  std::string DestAddr;     // empty: 255.255.255.255
};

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
  // One pass: sends at most one datagram if one is due, then checks the interval. Never waits.
  void Pass();

 private:
  friend struct TTxLoopProbe;  // tests: start the numbering near the 32-bit wrap

  bool DatagramDue(std::uint32_t now);
  void EndInterval(std::uint32_t elapsed);

  const TTxConfig FConfig;
  TSockApi& FSockets;
  TClock& FClock;
  TPublishedFigures& FOut;

  const double FPerMs;  // datagrams due per millisecond
  int FSocket = -1;
  sockaddr_in FDest{};
  std::uint8_t FPayload[DatagramBufferSize] = {};
  // Run-long counts are 64-bit so pacing holds for any run length; the wire sequence is the
  // low 32 bits of the total and wraps.
  std::uint64_t FTotal = 0;       // sequence numbers used since the start
  std::uint64_t FRunElapsed = 0;  // ms since the start
  std::uint32_t FLastTick = 0;
  std::uint32_t FCount = 0;  // datagrams the socket took in this interval
  std::uint32_t FIntervalStart = 0;
};

}  // namespace quillmere
