#include "TxRxSock.h"
#include "rx/RxLoop.h"

namespace quillmere {

std::shared_ptr<TRxSock> TRxSock::Create(TTestSettings settings, TWorkerEnv env) {
  auto worker = std::make_shared<TRxSock>(TPrivate{}, std::move(settings), std::move(env));
  Start(worker, worker->FEnv.StartThread);
  return worker;
}

TRxSock::TRxSock(TPrivate, TTestSettings settings, TWorkerEnv env)
    : FSettings(std::move(settings)), FEnv(std::move(env)) {
  // Before the thread starts, so the clearing can never erase this worker's own message.
  ClearSockError();
}

void TRxSock::Execute() {
  TRxLoop loop(RxConfigOf(FSettings), *FEnv.Sockets, *FEnv.Clock, FFigures, FRxFigures);
  if (!loop.SetUp()) return KeepFailure(loop.Failure());
  while (!IsStopRequested()) loop.Pass();
  if (PublishLastInterval()) loop.Finish();
}

}  // namespace quillmere
