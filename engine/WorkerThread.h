// SPDX-License-Identifier: MIT
// The thread object the workers derive from.
//
// A worker is created with its thread not running; its factory starts the thread as the last
// step of construction, and the thread runs Execute() once. When the system refuses the
// thread, SockError reads "Thread Start Error" and the worker is Finished() at once. Nobody joins
// the thread: it holds a shared reference to its worker, so the object stays valid while it runs
// and is reclaimed when the last of the thread and the front ends lets go of it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "SockError.h"
#include "WorkerEnv.h"

namespace quillmere {

class TWorkerThread {
 public:
  virtual ~TWorkerThread() = default;
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Any thread. Sets the stop flag and returns at once; the worker notices it within one loop
  // pass, closes its socket and ends. Calling it again, or after the end, does nothing more.
  void RequestStop() noexcept { StopRequested.store(true); }
  // Any thread. As RequestStop, and the worker publishes the interval under way, cut short,
  // before it ends, so that the published intervals add up to the whole run (a command line's
  // last line). Its figures are final once Finished() is true.
  void RequestStopWithLastInterval() noexcept {
    FPublishLast.store(true);
    StopRequested.store(true);
  }

  // Any thread. True once Execute() has returned.
  bool Finished() const noexcept { return FFinished.load(); }
  // Any thread. What ended this worker by itself (its set-up, a refused offload, the refused
  // thread), as SockError got it, with the reason: this worker's own copy, which the start of
  // another worker does not clear. Empty otherwise.
  TSockFailure Failure() const;

 protected:
  TWorkerThread() = default;

  bool IsStopRequested() const noexcept { return StopRequested.load(std::memory_order_relaxed); }
  // After the loop: whether the stop asked for the last interval.
  bool PublishLastInterval() const noexcept {
    // The acquire read of the stop flag makes the flag stored before it visible.
    return StopRequested.load(std::memory_order_acquire) && FPublishLast.load();
  }

  // The worker's thread, before Execute() returns: keeps what ended the worker.
  void KeepFailure(const TSockFailure& failure);

  // Starts the thread that runs worker->Execute() once, holding worker until it returns.
  static void Start(const std::shared_ptr<TWorkerThread>& worker,
                    const TThreadStarter& startThread);

 private:
  virtual void Execute() = 0;

  std::atomic<bool> StopRequested{false};
  std::atomic<bool> FPublishLast{false};
  std::atomic<bool> FFinished{false};
  mutable std::mutex FFailureLock;
  TSockFailure FFailure;  // guarded by FFailureLock
};

}  // namespace quillmere
