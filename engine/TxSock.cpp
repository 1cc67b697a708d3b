// SPDX-License-Identifier: MIT
#include "TxRxSock.h"
#include "tx/TxLoop.h"

namespace quillmere {

std::shared_ptr<TTxSock> TTxSock::Create(TTestSettings settings, TWorkerEnv env) {
  auto worker = std::make_shared<TTxSock>(TPrivate{}, std::move(settings), std::move(env));
  Start(worker, worker->FEnv.StartThread);
  return worker;
}

TTxSock::TTxSock(TPrivate, TTestSettings settings, TWorkerEnv env)
    : FSettings(std::move(settings)), FEnv(std::move(env)) {
  // Before the thread starts, so the clearing can never erase this worker's own message.
  ClearSockError();
}

void TTxSock::Execute() {
  TTxLoop loop(TxConfigOf(FSettings), *FEnv.Sockets, *FEnv.Clock, FRate);
  if (!loop.SetUp()) return KeepFailure(loop.Failure());
  const bool sleep = FSettings.Idle != TIdle::Spin;
  while (!IsStopRequested() && !loop.Failed()) {
    if (!loop.Pass() && sleep) loop.Idle();
  }
  if (loop.Failed()) KeepFailure(loop.Failure());
  if (PublishLastInterval()) loop.Finish();
}

}  // namespace quillmere
