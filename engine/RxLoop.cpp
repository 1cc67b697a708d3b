#include "RxLoop.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "IpAddress.h"
#include "SockError.h"

namespace quillmere {

double LossPercent(std::uint32_t first, std::uint32_t last, std::uint32_t received) {
  const std::uint32_t expected = last - first + 1;
  if (expected == 0 || expected < received) return 0.0;
  return static_cast<double>(expected - received) / static_cast<double>(expected) * 100.0;
}

TRxConfig RxConfigOf(const TTestSettings& s) { return {s.RefreshTime * 1000, s.LocalAddr}; }

TRxLoop::TRxLoop(TRxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out)
    : FConfig(std::move(config)), FSockets(sockets), FClock(clock), FOut(out) {}

TRxLoop::~TRxLoop() {
  if (FSocket >= 0) FSockets.Close(FSocket);
}

bool TRxLoop::SetUp() {
  FSocket = FSockets.Socket();
  if (FSocket < 0) {
    SetSockError("Init Sock Error");
    return false;
  }
  // The receiver closes the socket before it sets its message.
  if (FSockets.SetBroadcast(FSocket) != 0) {
    FSockets.Close(std::exchange(FSocket, -1));
    SetSockError("Set Socket Option Error");
    return false;
  }
  FSockets.SetReceiveBuffer(FSocket, ReceiveQueueBytes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(TestPort);
  local.sin_addr.s_addr = WorkerAddress(FConfig.LocalAddr, htonl(INADDR_ANY));
  if (FSockets.Bind(FSocket, local) != 0) {
    FSockets.Close(std::exchange(FSocket, -1));
    SetSockError("Bind Socket Error");
    return false;
  }
  FCount = FFirst = FLast = 0;
  FIntervalStart = FClock.GetTickCount();
  return true;
}

void TRxLoop::Pass() {
  const ssize_t got = FSockets.Receive(FSocket, FBuffer, sizeof FBuffer);
  // A failed receive counts nothing; a truncated or short datagram is one datagram.
  if (got >= 0) {
    ++FCount;
    const std::uint32_t sequence = ReadSequence(FBuffer);
    if (FFirst == 0) FFirst = sequence;
    FLast = sequence;
    FFrameSize = ReadLengthField(FBuffer) + static_cast<std::uint32_t>(FrameOverhead);
    // Zero what the datagram wrote, so the buffer is clear for the next receive.
    std::memset(FBuffer, 0, std::min(static_cast<std::size_t>(got), sizeof FBuffer));
  }
  const std::uint32_t elapsed = FClock.GetTickCount() - FIntervalStart;
  if (elapsed > static_cast<std::uint32_t>(FConfig.RefreshMs)) EndInterval(elapsed);
}

void TRxLoop::EndInterval(std::uint32_t elapsed) {
  double rate = 0.0;
  double loss = 100.0;
  if (FCount != 0) {
    const std::uint64_t bits = static_cast<std::uint64_t>(FCount) * FFrameSize * 8u;
    rate = static_cast<double>(static_cast<long double>(bits) /
                               (static_cast<long double>(elapsed) * 1000.0L));
    loss = LossPercent(FFirst, FLast, FCount);
  }
  FOut.Publish(rate, loss, FCount, elapsed);
  FCount = 0;
  FFirst = 0;
  FIntervalStart = FClock.GetTickCount();
}

}  // namespace quillmere
