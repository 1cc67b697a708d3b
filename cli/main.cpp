// SPDX-License-Identifier: MIT
// quillmere-cli: the headless companion of the window, over the same engine.
#include <signal.h>

#include <atomic>
#include <iostream>

#include "Run.h"

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int) { interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  quillmere::cli::TRunEnv env;
  env.Interrupted = &interrupted;
  return quillmere::cli::Run({argv + 1, argv + argc}, std::cout, std::cerr, env);
}
