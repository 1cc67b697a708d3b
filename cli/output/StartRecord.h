// SPDX-License-Identifier: MIT
// The first JSON line of every measuring run, and the wall-clock times of its lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "options/Options.h"

namespace quillmere::cli {

using TWallClock = std::chrono::system_clock;

// "2026-12-21T09:40:31.123Z": RFC 3339 in UTC, to the millisecond.
std::string Rfc3339(TWallClock::time_point at);

// {"mode":"rx","start":true,"version":"2.0.0.2","time":"<RFC 3339>","settings":{...}} with every
// option of the command as it is in effect (defaults included), then a newline.
std::string StartLine(const TOptions& options, const std::string& version,
                      TWallClock::time_point at);

}  // namespace quillmere::cli
