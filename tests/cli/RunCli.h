// SPDX-License-Identifier: MIT
// quillmere-cli run in-process for the tests, every run bounded in time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "Run.h"

namespace quillmere::cli::test {

struct TOutcome {
  int Code;
  std::string Out;
  std::string Err;
};

// Workers on fakes: nothing a command line starts here goes near the network.
struct TFakeRun {
  std::shared_ptr<quillmere::test::TFakeSockets> Sockets =
      std::make_shared<quillmere::test::TFakeSockets>();
  TRunEnv Env = MakeEnv();

  TRunEnv MakeEnv() {
    Sockets->RecordSends(false);  // a transmitter at rate 0 sends in every pass
    TRunEnv env;
    env.Worker.Clock = std::make_shared<quillmere::test::TFakeClock>();
    env.Worker.Sockets = Sockets;
    return env;
  }
};

// Runs the command line. A measuring run is interrupted after `limit` at the latest, as Ctrl-C
// would end it, so that a run that should not have started fails quickly instead of running on.
inline TOutcome RunCli(const std::vector<std::string>& args, TRunEnv env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::atomic<bool> interrupted{false};
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, limit, [&] { return done; })) interrupted.store(true);
  });
  env.Interrupted = &interrupted;
  std::ostringstream out, err;
  const int code = Run(args, out, err, env);
  {
    std::lock_guard guard(lock);
    done = true;
  }
  changed.notify_one();
  watchdog.join();
  return {code, out.str(), err.str()};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a JSON run after its start record, which must come first.
inline std::vector<std::string> AfterStart(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return lines;
  EXPECT_NE(lines[0].find(R"("start":true)"), std::string::npos) << lines[0];
  lines.erase(lines.begin());
  return lines;
}

inline bool SharedNet() { return std::getenv("QUILLMERE_SHARED_NET") != nullptr; }

}  // namespace quillmere::cli::test
