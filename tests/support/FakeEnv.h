// SPDX-License-Identifier: MIT
// A worker environment of fakes for the engine's workers and the window: nothing goes near the
// network and time moves only when the test moves it.
#pragma once

#include <memory>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "WorkerEnv.h"

namespace quillmere::test {

struct TFakeWorkerEnv {
  std::shared_ptr<TFakeClock> Clock = std::make_shared<TFakeClock>(7000);
  std::shared_ptr<TFakeSockets> Sockets = MakeSockets();
  TWorkerEnv Env{Clock, Sockets};

  static std::shared_ptr<TFakeSockets> MakeSockets() {
    auto sockets = std::make_shared<TFakeSockets>();
    sockets->RecordSends(false);  // a running worker may send in every pass
    return sockets;
  }
};

}  // namespace quillmere::test
