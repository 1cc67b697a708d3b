// SPDX-License-Identifier: MIT
// The mesh's side of agent --mesh: a thread of its own that runs this host's plan beside the
// agent's server. Loss and throughput runs go one at a time, each holding a place of the
// agent's sessions while it runs (TSessionGate), so that this host never sends one while it
// receives another; latency runs (ping toward each peer's reflector) and this host's own
// reflector run all the time beside them. Each run is quillmere-cli's own (the runner), its
// results read from its lines into the metrics. A hangup (SIGHUP) reads the file again: a file
// that cannot be read, or whose plan cannot be made, leaves the plan in effect as it was.
//
// Log lines (one per event, "quillmere-cli agent: mesh: " before each):
//   TEST to PEER: started            a loss or throughput run holds this host's place
//   TEST to PEER: done, FIGURES      ... and gave it back, with its result
//   TEST to PEER: failed: WHY        ... gave it back, without a result
//   TEST to PEER: busy (WHO), again in S s
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/SessionGate.h"
#include "mesh/AgentLog.h"
#include "mesh/MeshPlan.h"
#include "metrics/MeshMetrics.h"
#include "run/Runner.h"

namespace quillmere::cli::mesh {

// Where the plan comes from, each time it is read.
struct TMeshSource {
  std::string File;
  std::string OwnKey;  // the agent's --key-file
  // This host's addresses, dotted, by which it finds itself in the file.
  std::function<std::vector<std::string>()> LocalAddresses;
};

TPlanRead LoadPlan(const TMeshSource& source);

// What the runs share with the agent around them.
struct TMeshContext {
  TRunner Runner;
  TRunEnv Env;  // Hangups: read the file again on each
  std::shared_ptr<agent::TSessionGate> Gate;
  TMeshMetrics* Metrics;
  TAgentLog* Log;
};

class TMeshRunner {
 public:
  // Runs `plan` at once, until destroyed or env.Interrupted.
  TMeshRunner(TMeshSource source, TPlan plan, TMeshContext context);
  ~TMeshRunner();
  TMeshRunner(const TMeshRunner&) = delete;
  TMeshRunner& operator=(const TMeshRunner&) = delete;

 private:
  struct TState;
  std::atomic<bool> FStop{false};
  std::unique_ptr<TState> FState;
  std::thread FThread;
};

// A line of what a plan holds: "a (10.0.0.1): 6 tests toward 3 peers".
std::string PlanText(const TPlan& plan);

}  // namespace quillmere::cli::mesh
