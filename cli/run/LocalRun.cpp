// SPDX-License-Identifier: MIT
#include "run/LocalRun.h"

#include <ostream>
#include <utility>

#include "run/BoundSignal.h"
#include "run/LineSink.h"

namespace quillmere::cli {

TLocalRun::TLocalRun(const TRunner& runner, TOptions options, const TRunEnv& env) {
  TRunEnv local = env;
  local.Interrupted = &FStop;
  local.Worker.Sockets = SignalBound(env.Worker.Sockets, [this] { FBound = true; });
  FThread = std::thread([this, runner, options = std::move(options), local] {
    {
      const auto keep = [this](std::deque<std::string>& into) {
        return [this, &into](std::string line) {
          std::lock_guard lock(FLock);
          into.push_back(std::move(line));
        };
      };
      TLineSink outLines(keep(FLines)), errLines(keep(FErrors));
      std::ostream out(&outLines), err(&errLines);
      FCode = runner(options, out, err, local);
    }
    FDone = true;
  });
}

TLocalRun::~TLocalRun() {
  FStop = true;
  FThread.join();
}

std::deque<std::string> TLocalRun::Take(std::deque<std::string>& from) {
  std::lock_guard lock(FLock);
  return std::exchange(from, {});
}

}  // namespace quillmere::cli
