// The one line that quillmere-cli prints for a completed measurement interval, and the line
// that ends a tx run.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "Figures.h"

namespace quillmere::cli {

// A transmitter's line. Text: "<end s> 12.1440 Mb/s", the status line's form with a point as
// separator. JSON (json true): one object with mode, interval, ms, datagrams, rate_mbps,
// refused and path. Ends with a newline.
std::string IntervalLine(bool json, const TIntervalReport& report, std::uint64_t elapsedMs);

// The JSON object and the text of a line of either side, without the newline: for rx
// "<end s> 9.5622 Mb/s   1.23 %  Error" and loss_pct in place of refused.
nlohmann::ordered_json IntervalObject(bool rx, const TIntervalReport& report);
std::string IntervalText(bool rx, const TIntervalReport& report, std::uint64_t elapsedMs);

// A figure in the shortest text that reads back as the same double; a whole one without a
// fraction ("0", not "0.0"), as scripts have always read it.
nlohmann::ordered_json JsonFigure(double value);

// Seconds of a millisecond count, with three decimals.
std::string SecondsText(std::uint64_t ms);

// JSON: {"mode":"tx","summary":true,"seconds":S,"datagrams":N,"refused":R,"path":P}, N the
// datagrams the kernel took, P the send path at the end. Text: "--- tx summary: S s,
// N datagrams, R refused, path P". Ends with a newline.
std::string TxSummaryLine(bool json, std::uint64_t ms, std::uint64_t datagrams,
                          std::uint64_t refused, TSendPath path);

// "single", "batch" or "gso".
const char* SendPathName(TSendPath path);

}  // namespace quillmere::cli
