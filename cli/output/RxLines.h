// SPDX-License-Identifier: MIT
// What quillmere-cli rx prints: one line per interval, and the run's summary at its end.
#pragma once

#include <cstdint>
#include <string>

#include "rx/RxFigures.h"

namespace quillmere::cli {

// Text: the everyday line "<end s> 9.5622 Mb/s   1.23 %  Error", followed, only when something
// is not clean (late or duplicate datagrams, restarts, queue drops, malformed datagrams, several
// senders), by a short second part: "   lost 120, queue drops 120, late 3, duplicates 2,
// restarts 1, malformed 5, 2 senders" (only the counts that are not 0). Until a sender has been
// heard: "<end s> 0.0000 Mb/s   no datagrams yet". JSON (json true): today's keys (loss_pct null
// until a sender has been heard), then payload_mbps, wire_mbps, link_pct, queue_drops, malformed
// and the senders heard from. Ends with a newline.
// Where the IP fields were read (rx --ip-fields, --expect-dscp), each sender's JSON carries the
// values seen, "dscp":[46],"ecn":[0],"ttl":[63], and with an expected DSCP (0..63; -1 none)
// the datagrams of another ("remarked"); the text names what the senders' datagrams were
// remarked to: "remarked to CS1".
// time (RFC 3339, when not empty): the interval's end, the JSON object's last key.
std::string RxIntervalLine(bool json, const TRxInterval& report, std::uint64_t elapsedMs,
                           const std::string& time = {}, std::int32_t expectedDscp = -1);

// JSON: {"mode":"rx","summary":true,"seconds":S,"datagrams":N,"queue_drops":Q,"malformed":M,
// the run's answer (loss_pct, first_s, last_s, rate_mbps, payload_mbps), jitter_ms (null
// unless stamped), "senders":[...]} with each sender's counts since it began. Text: a heading
// line with the run's answer, frames' and payload's Mb/s (iperf3's bandwidth) and the jitter
// where stamped, and one line per sender (its malformed datagrams only when there were any; the
// IP fields as above).
std::string RxSummaryLines(bool json, const TRxSummary& summary, std::int32_t expectedDscp = -1);

}  // namespace quillmere::cli
