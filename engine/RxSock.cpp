#include "RxLoop.h"
#include "TxRxSock.h"

namespace quillmere {

std::shared_ptr<TRxSock> TRxSock::Create(std::int32_t refreshTime, std::string localAddr,
                                         TWorkerEnv env) {
  auto worker =
      std::make_shared<TRxSock>(TPrivate{}, refreshTime, std::move(localAddr), std::move(env));
  Start(worker);
  return worker;
}

TRxSock::TRxSock(TPrivate, std::int32_t refreshTime, std::string localAddr, TWorkerEnv env)
    : FRefreshMs(refreshTime * 1000), FLocalAddr(std::move(localAddr)), FEnv(std::move(env)) {
  // Before the thread starts, so the clearing can never erase this worker's own message.
  ClearSockError();
}

void TRxSock::Execute() {
  const TRxConfig config{FRefreshMs, FLocalAddr};
  TRxLoop loop(config, *FEnv.Sockets, *FEnv.Clock, FFigures);
  if (!loop.SetUp()) return;
  while (!IsStopRequested()) loop.Pass();
}

}  // namespace quillmere
