// The one line that quillmere-cli prints for a completed measurement interval.
#pragma once

#include <cstdint>
#include <string>

#include "Figures.h"
#include "Options.h"

namespace quillmere::cli {

// Text: "<end s> 12.1440 Mb/s" (tx) or "<end s> 9.5622 Mb/s   1.23 %  Error" (rx), the status
// line's forms with a point as separator. JSON: one object with mode, interval, ms, datagrams,
// rate_mbps and, for rx, loss_pct. Ends with a newline.
std::string IntervalLine(const TOptions& options, const TIntervalReport& report,
                         std::uint64_t elapsedMs);

}  // namespace quillmere::cli
