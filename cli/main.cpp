// SPDX-License-Identifier: MIT
// quillmere-cli: the headless companion of the window, over the same engine.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <iostream>

#include "Run.h"

namespace {

std::atomic<bool> interrupted{false};
quillmere::cli::THangups hangups;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "set from a signal handler");

void OnSignal(int) { interrupted.store(true); }

void OnHangup(int) {
  if (hangups.Wanted.load()) {
    ++hangups.Count;
    return;
  }
  // Nobody reads a file again: the hangup ends the process as it would without this handler.
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A hangup that the caller ignores (nohup) stays ignored. One that a standing agent takes
  // must not break what its threads are doing: a write to the log's pipe or a read of a
  // scrape's request cut short by it would end the log or the connection.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    action.sa_handler = OnHangup;
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
  }

  quillmere::cli::TRunEnv env;
  env.Interrupted = &interrupted;
  env.Hangups = &hangups;
  return quillmere::cli::Run({argv + 1, argv + argc}, std::cout, std::cerr, env);
}
