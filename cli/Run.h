// SPDX-License-Identifier: MIT
// quillmere-cli as a function, so that tests can run it in-process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "options/Options.h"
#include "run/RunEnv.h"

namespace quillmere::cli {

// Runs the command line (the arguments after the program name) and returns the exit code:
// 0 done, 1 a lookup or a worker's set-up failed, 2 the command line was refused.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const TRunEnv& env = {});

// Runs settings already read (ParseOptions, ParseSettings): an agent's worker runs, and our own
// end of a run with an agent.
int RunOptions(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env);

}  // namespace quillmere::cli
