// What a worker runs on: the clock and the socket calls. Tests pass fakes.
#pragma once

#include <memory>

#include "Clock.h"
#include "SockApi.h"

namespace quillmere {

struct TWorkerEnv {
  std::shared_ptr<TClock> Clock = SystemClock();
  std::shared_ptr<TSockApi> Sockets = SystemSockets();
};

}  // namespace quillmere
