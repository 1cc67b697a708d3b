#include "WorkerThread.h"

#include <thread>
#include <utility>

namespace quillmere {

void TWorkerThread::Start(std::shared_ptr<TWorkerThread> worker) {
  std::thread([worker = std::move(worker)] {
    worker->Execute();
    worker->FFinished.store(true);
  }).detach();
}

}  // namespace quillmere
