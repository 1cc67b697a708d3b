// SPDX-License-Identifier: MIT
// quillmere-cli search: the plan's searches over the network, printed as they go.
#pragma once

#include <iosfwd>

#include "options/Options.h"
#include "run/RunEnv.h"

namespace quillmere::cli {

// 0 when every search finished, 1 when a trial failed (its reason on err).
int Search(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env);

}  // namespace quillmere::cli
