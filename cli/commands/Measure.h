// SPDX-License-Identifier: MIT
// A measuring run of quillmere-cli: start the worker, print each completed interval once.
#pragma once

#include <iosfwd>

#include "options/Options.h"
#include "run/RunEnv.h"

namespace quillmere::cli {

int Measure(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env);

}  // namespace quillmere::cli
