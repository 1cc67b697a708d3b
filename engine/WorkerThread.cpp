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
  } catch (const std::system_error&) {
    // A set-up failure like any other: the front ends show the text; nothing ran.
    SetSockError("Thread Start Error");
    worker->FFinished.store(true);
  }
}

}  // namespace quillmere
