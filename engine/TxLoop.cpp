#include "TxLoop.h"

#include <arpa/inet.h>

#include <cmath>
#include <utility>

#include "IpAddress.h"
#include "SockError.h"

namespace quillmere {

TTxConfig TxConfigOf(const TTestSettings& s) {
  return {s.FrameSize - FrameOverhead, s.PacketRate, s.RefreshTime * 1000, s.LocalAddr, s.DestAddr};
}

TTxLoop::TTxLoop(TTxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out)
    : FConfig(std::move(config)),
      FSockets(sockets),
      FClock(clock),
      FOut(out),
      FPerMs(static_cast<double>(FConfig.PacketRate) / 1000.0) {}

TTxLoop::~TTxLoop() {
  if (FSocket >= 0) FSockets.Close(FSocket);
}

bool TTxLoop::SetUp() {
  FSocket = FSockets.Socket();
  if (FSocket < 0) {
    SetSockError("Init Sock Error");
    return false;
  }
  // The transmitter sets its message before it closes the socket.
  if (FSockets.SetBroadcast(FSocket) != 0) {
    SetSockError("Set Sock Option Error");
    FSockets.Close(std::exchange(FSocket, -1));
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = 0;  // the system picks the source port
  local.sin_addr.s_addr = WorkerAddress(FConfig.LocalAddr, htonl(INADDR_ANY));
  if (FSockets.Bind(FSocket, local) != 0) {
    SetSockError("Bind Sock Error");
    FSockets.Close(std::exchange(FSocket, -1));
    return false;
  }
  FDest.sin_family = AF_INET;
  FDest.sin_port = htons(TestPort);
  FDest.sin_addr.s_addr = WorkerAddress(FConfig.DestAddr, htonl(INADDR_BROADCAST));

  FTotal = 0;
  FRunElapsed = 0;
  FCount = 0;
  FLastTick = FIntervalStart = FClock.GetTickCount();
  return true;
}

bool TTxLoop::DatagramDue(std::uint32_t now) {
  FRunElapsed += static_cast<std::uint32_t>(now - FLastTick);
  FLastTick = now;
  if (FConfig.PacketRate == 0) return true;
  // Extended precision, ties to even: the per-millisecond double lies just above the exact
  // quotient for rates such as 1 and 10, and that must move the target up at exactly n.5 ms.
  const long double target = static_cast<long double>(FRunElapsed) * FPerMs;
  return static_cast<std::uint64_t>(llrintl(target)) > FTotal;
}

void TTxLoop::Pass() {
  if (DatagramDue(FClock.GetTickCount())) {
    WriteDatagramHeader(FPayload, static_cast<std::uint32_t>(FTotal + 1), FConfig.PayloadLen);
    switch (
        FSockets.SendTo(FSocket, FPayload, static_cast<std::size_t>(FConfig.PayloadLen), FDest)) {
      case TSendResult::Sent:
        ++FTotal;
        ++FCount;
        break;
      case TSendResult::Refused:
        // Its number is used up, so a receiver counts it as lost; it is not in the sent rate.
        ++FTotal;
        break;
      case TSendResult::NotReady:
        break;
    }
  }
  const std::uint32_t elapsed = FClock.GetTickCount() - FIntervalStart;
  if (elapsed > static_cast<std::uint32_t>(FConfig.RefreshMs)) EndInterval(elapsed);
}

void TTxLoop::EndInterval(std::uint32_t elapsed) {
  const std::uint64_t bits = static_cast<std::uint64_t>(FCount) *
                             static_cast<std::uint64_t>(FConfig.PayloadLen + FrameOverhead) * 8u;
  const long double micros = static_cast<long double>(elapsed) * 1000.0L;
  FOut.Publish(static_cast<double>(static_cast<long double>(bits) / micros), 0.0, FCount, elapsed);
  FCount = 0;
  FIntervalStart = FClock.GetTickCount();
}

}  // namespace quillmere
