// SPDX-License-Identifier: MIT
#include "WorkerThread.h"

#include <system_error>
#include <thread>
#include <utility>

#include "SockError.h"

namespace quillmere {

TThreadStarter SystemThreads() {
  return [](std::function<void()> run) { std::thread(std::move(run)).detach(); };
}

void TWorkerThread::Start(const std::shared_ptr<TWorkerThread>& worker,
                          const TThreadStarter& startThread) {
  try {
    startThread([worker] {
      worker->Execute();
      worker->FFinished.store(true);
    });
  } catch (const std::system_error& e) {
    // A set-up failure like any other: the front ends show the text; nothing ran.
    const TSockFailure failure{"Thread Start Error", e.code().message()};
    SetSockError(failure);
    worker->KeepFailure(failure);
    worker->FFinished.store(true);
  }
}

TSockFailure TWorkerThread::Failure() const {
  std::lock_guard guard(FFailureLock);
  return FFailure;
}

void TWorkerThread::KeepFailure(const TSockFailure& failure) {
  std::lock_guard guard(FFailureLock);
  FFailure = failure;
}

}  // namespace quillmere
