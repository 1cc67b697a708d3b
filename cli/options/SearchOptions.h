// SPDX-License-Identifier: MIT
// The options of quillmere-cli search, read into its plan.
#pragma once

#include <cstdint>
#include <string>

#include "options/OptionReader.h"
#include "search/SearchPlan.h"

namespace quillmere::cli {

// --trial, --min, --max, --tolerance, --resolution, --sizes, --settle, --curve, --burst,
// --burst-repeat, --burst-max; each refused text names its option.
void DeclareSearchPlan(TOptionReader& reader, TSearchPlan& plan);

// After the options are read: what no single option can tell (--min below --max, a trial too
// short for a receiver with intervals of refreshSeconds), or empty.
std::string CheckSearchPlan(const TSearchPlan& plan, std::int32_t refreshSeconds);

// Highest rate that --min and --max take, frames per second.
inline constexpr double MaxSearchFps = 1e8;
// The longest burst a trial may send: within one numbering of 32 bits, and at a million frames
// a second still a trial of minutes, not of days.
inline constexpr std::uint64_t MaxBurstFrames = 1000000000;

}  // namespace quillmere::cli
