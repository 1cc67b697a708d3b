// SPDX-License-Identifier: MIT
// What a run of quillmere-cli takes from its caller besides the command line.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "WorkerEnv.h"

namespace quillmere::cli {

struct TRunEnv {
  // The executable whose version block --version reads.
  std::string SelfPath = "/proc/self/exe";
  // Set (from a signal handler, say) to end a measuring run as --duration does.
  const std::atomic<bool>* Interrupted = nullptr;
  TWorkerEnv Worker;
  // How often the figures are looked at: far below the shortest interval (1 s), and seldom
  // enough that a paced or idle run's front end costs next to no CPU.
  std::chrono::milliseconds Poll{20};
  // When set, a measuring run hands its summary here as its JSON line too, whatever it prints:
  // our end of a run with the agent, whose summary is set beside the far end's.
  std::function<void(const std::string& json)> Summary;
};

}  // namespace quillmere::cli
