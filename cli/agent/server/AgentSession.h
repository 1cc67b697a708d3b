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
#pragma once

#include <string>
#include <vector>

#include "agent/protocol/ControlChannel.h"
#include "run/Runner.h"

namespace quillmere::cli::agent {

struct TSessionRun {
  std::string Tag;  // "" for the only run of a session
  TOptions Options;
};

// Runs every run to its end, within the control connection's life; returns the highest exit
// code (1 when the client went away before they ended).
int RunSession(TControlChannel& channel, const std::vector<TSessionRun>& runs,
               const TRunner& runner, const TRunEnv& env);

}  // namespace quillmere::cli::agent
