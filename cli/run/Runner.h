// SPDX-License-Identifier: MIT
// A run of quillmere-cli in-process: the agent's worker runs and our own end of a run with the
// agent go through it, so that tests can stand in for it.
#pragma once

#include <functional>
#include <iosfwd>

#include "options/Options.h"
#include "run/RunEnv.h"

namespace quillmere::cli {

// quillmere-cli's run of settings already read (RunOptions), or a stand-in in tests.
using TRunner = std::function<int(const TOptions& options, std::ostream& out, std::ostream& err,
                                  const TRunEnv& env)>;

}  // namespace quillmere::cli
