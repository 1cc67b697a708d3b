// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <sched.h>

#include <string>

#include "TxRxSock.h"
#include "rx/RxLoop.h"

namespace quillmere {
namespace {

// Keeps the calling thread on one CPU: false when the system will not.
bool RunOnCpu(std::int32_t cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu), &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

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
  if (FSettings.Cpu >= 0 && !RunOnCpu(FSettings.Cpu)) {
    TSockFailure failure;
    FailSetUp(failure,
              {"Set CPU Error", "CPU " + std::to_string(FSettings.Cpu) + " is not available"});
    return KeepFailure(failure);
  }
  TRxLoop loop(RxConfigOf(FSettings), *FEnv.Sockets, *FEnv.Clock, FFigures, FRxFigures);
  if (!loop.SetUp()) return KeepFailure(loop.Failure());
  while (!IsStopRequested()) loop.Pass();
  if (PublishLastInterval()) loop.Finish();
}

}  // namespace quillmere
