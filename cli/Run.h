// quillmere-cli as a function, so that tests can run it in-process.
#pragma once

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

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
};

// Runs the command line (the arguments after the program name) and returns the exit code:
// 0 done, 1 a lookup or a worker's set-up failed, 2 the command line was refused.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const TRunEnv& env = {});

}  // namespace quillmere::cli
