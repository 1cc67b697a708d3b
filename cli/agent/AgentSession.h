// One accepted request of the agent: its worker run on a thread of its own, every line of it
// sent to the client as it comes, and the run stopped as soon as the client goes away, asks
// for the stop or stops reading.
//
//   agent -> client  {"out":{...}}  a JSON line of the run (interval, summary, ...)
//                    {"ready":true} once its socket is bound
//                    {"err":"..."}  a line of its standard error
//                    {"exit":N}     the run's exit code, last
//   client -> agent  {"stop":true}  ends the run as an interrupt would
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "RunEnv.h"
#include "agent/ControlChannel.h"

namespace quillmere::cli::agent {

// quillmere-cli's Run, or a stand-in in tests.
using TRunner = std::function<int(const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err, const TRunEnv& env)>;

// Runs args to the end, within the control connection's life; returns the run's exit code
// (1 when the client went away before it ended).
int RunSession(TControlChannel& channel, const std::vector<std::string>& args,
               const TRunner& runner, const TRunEnv& env);

}  // namespace quillmere::cli::agent
