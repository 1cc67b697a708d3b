// SPDX-License-Identifier: MIT
// One accepted request of the agent: its worker runs (one, or both ends of a bidirectional
// test) each on a thread of its own, every line sent to the client as it comes, and the runs
// stopped as soon as the client goes away, asks for the stop or stops reading.
//
//   agent -> client  {"ready":true}  once every run's socket is bound
//                    {"out":{...}}   a JSON line of a run (interval, summary, ...)
//                    {"err":"..."}   a line of a run's standard error
//                    {"ended":N}     a run's exit code, when it has ended
//                    {"exit":N}      the highest of them, last
//   Each but ready and exit carries "run":TAG when the session has more than one run.
//   client -> agent  {"stop":true}  ends the run as an interrupt would
//                    {"error":"why"} the client ends the session (a line it could not read)
//   Any other line of the client's ends the session too.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/protocol/ControlChannel.h"
#include "run/Runner.h"

namespace quillmere::cli::agent {

struct TSessionRun {
  std::string Tag;  // "" for the only run of a session
  TOptions Options;
};

struct TSessionEnd {
  int Code = 0;     // the highest exit code of the runs; 1 when the session ended early
  std::string Why;  // why it ended early ("the client went away", ...); "" when it did not
};

// Runs every run to its end, within the control connection's life.
TSessionEnd RunSession(TControlChannel& channel, const std::vector<TSessionRun>& runs,
                       const TRunner& runner, const TRunEnv& env);

// A line of the client's during a run: a stop, or why the session ends (Error).
struct TClientLine {
  bool Stop = false;
  std::string Error;
  bool FromClient = false;  // Error is the client's own reason, which it need not be told
};
TClientLine ReadClientLine(const nlohmann::json& line);

}  // namespace quillmere::cli::agent
