// SPDX-License-Identifier: MIT
// What a worker runs on: the clock, the socket calls and the start of its thread. Tests pass
// fakes.
#pragma once

#include <functional>
#include <memory>

#include "Clock.h"
#include "sock/SockApi.h"

namespace quillmere {

// Runs `run` once on a thread of its own and returns at once. Throws std::system_error when
// the system refuses a thread, as std::thread does.
using TThreadStarter = std::function<void(std::function<void()> run)>;

// Detached std::threads.
TThreadStarter SystemThreads();

struct TWorkerEnv {
  std::shared_ptr<TClock> Clock = SystemClock();
  std::shared_ptr<TSockApi> Sockets = SystemSockets();
  TThreadStarter StartThread = SystemThreads();
};

}  // namespace quillmere
