#include "TxLoop.h"
#include "TxRxSock.h"

namespace quillmere {

std::shared_ptr<TTxSock> TTxSock::Create(std::int32_t frameSize, std::int32_t packetRate,
                                         std::int32_t refreshTime, std::string localAddr,
                                         std::string destAddr, TWorkerEnv env) {
  auto worker =
      std::make_shared<TTxSock>(TPrivate{}, frameSize, packetRate, refreshTime,
                                std::move(localAddr), std::move(destAddr), std::move(env));
  Start(worker);
  return worker;
}

TTxSock::TTxSock(TPrivate, std::int32_t frameSize, std::int32_t packetRate,
                 std::int32_t refreshTime, std::string localAddr, std::string destAddr,
                 TWorkerEnv env)
    : FPayloadLen(frameSize - FrameOverhead),
      FPacketRate(packetRate),
      FRefreshMs(refreshTime * 1000),
      FLocalAddr(std::move(localAddr)),
      FDestAddr(std::move(destAddr)),
      FEnv(std::move(env)) {
  // Before the thread starts, so the clearing can never erase this worker's own message.
  ClearSockError();
}

void TTxSock::Execute() {
  const TTxConfig config{FPayloadLen, FPacketRate, FRefreshMs, FLocalAddr, FDestAddr};
  TTxLoop loop(config, *FEnv.Sockets, *FEnv.Clock, FRate);
  if (!loop.SetUp()) return;
  while (!IsStopRequested()) loop.Pass();
}

}  // namespace quillmere
