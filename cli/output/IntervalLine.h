// SPDX-License-Identifier: MIT
// The one line that quillmere-cli prints for a completed measurement interval, and the line
// that ends a tx run.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "Figures.h"

namespace quillmere::cli {

// A transmitter's line. Text: "<end s> 12.1440 Mb/s", the status line's form with a point as
// separator, and "   behind B" when the pace was not met. JSON (json true): one object with
// mode, interval, ms, datagrams, rate_mbps, refused, unreachable, behind and path. Ends with a
// newline.
// time (RFC 3339, when not empty): the interval's end, the JSON object's last key.
std::string IntervalLine(bool json, const TIntervalReport& report, std::uint64_t elapsedMs,
                         const std::string& time = {});

// The JSON object and the text of a line of either side, without the newline: for rx
// "<end s> 9.5622 Mb/s   1.23 %  Error" and loss_pct in place of refused.
nlohmann::ordered_json IntervalObject(bool rx, const TIntervalReport& report);
std::string IntervalText(bool rx, const TIntervalReport& report, std::uint64_t elapsedMs);

// A figure in the shortest text that reads back as the same double; a whole one without a
// fraction ("0", not "0.0"), as scripts have always read it.
nlohmann::ordered_json JsonFigure(double value);

// Seconds of a millisecond count, with three decimals.
std::string SecondsText(std::uint64_t ms);

// JSON: {"mode":"tx","summary":true,"seconds":S,"datagrams":N,"refused":R,"unreachable":U,
// "nobody_received":false,"behind":B,"asked_fps":A,"sent_fps":F,"rate_mbps":M,
// "payload_mbps":P,"path":P}, A null for --rate 0 (as fast as the socket takes them). Text: "---
// tx summary: S s, N datagrams, R refused, F fps of A asked, M Mb/s (payload P Mb/s), path P"
// with ", B behind" and ", U unreachable" when not 0, and "; nobody received this: ..." where
// TTxTotals::NobodyReceived. Ends with a newline.
std::string TxSummaryLine(bool json, const TTxTotals& totals);
nlohmann::ordered_json TxSummaryObject(const TTxTotals& totals);

// "single", "batch" or "gso".
const char* SendPathName(TSendPath path);

}  // namespace quillmere::cli
