// SPDX-License-Identifier: MIT
// quillmere-cli reflect and ping: a STAMP Session-Reflector and Session-Sender (RFC 8762) over
// the engine's stamp/ loops, printing a line per interval and a summary.
#pragma once

#include <iosfwd>

#include "options/Options.h"
#include "run/RunEnv.h"

namespace quillmere::cli {

// 0 when the run ended as asked; 1 when the socket could not be had.
int Reflect(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env);

// 0 when replies came; 1 when none did, or the socket or the log could not be had.
int Ping(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env);

}  // namespace quillmere::cli
