// SPDX-License-Identifier: MIT
// Our own end of a run with the agent: quillmere-cli's run on a thread of its own, its lines
// kept for the merge, and a stop of our own.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/Runner.h"

namespace quillmere::cli {

class TLocalRun {
 public:
  // Starts the run at once. env.Interrupted is not passed on: Stop() ends the run.
  TLocalRun(const TRunner& runner, TOptions options, const TRunEnv& env);
  ~TLocalRun();
  TLocalRun(const TLocalRun&) = delete;
  TLocalRun& operator=(const TLocalRun&) = delete;

  bool Bound() const { return FBound.load(); }  // its first socket is bound
  bool Done() const { return FDone.load(); }
  int Code() const { return FCode.load(); }
  void Stop() { FStop = true; }
  // The lines of standard output and error written since the last call.
  std::deque<std::string> TakeLines() { return Take(FLines); }
  std::deque<std::string> TakeErrors() { return Take(FErrors); }

 private:
  std::deque<std::string> Take(std::deque<std::string>& from);

  std::atomic<bool> FBound{false}, FDone{false}, FStop{false};
  std::atomic<int> FCode{1};
  std::mutex FLock;
  std::deque<std::string> FLines, FErrors;  // guarded by FLock
  std::thread FThread;
};

}  // namespace quillmere::cli
