// SPDX-License-Identifier: MIT
// The lines of quillmere-cli ping and reflect: one per interval, a summary at the end, in text
// or JSON, and ping's per-reply log lines.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "stamp/Reflector.h"
#include "stamp/SessionBook.h"
#include "stamp/SessionSender.h"

namespace quillmere::cli {

// Where a line stands: its interval (0: the summary), the time from the start to its end, and
// an interval's own length, which JSON's "ms" is, as in tx's and rx's lines.
struct TLineTime {
  std::uint64_t Interval = 0;
  std::uint64_t ElapsedMs = 0;
  std::uint64_t LengthMs = 0;
};

// JSON: {"mode":"ping","interval":N,"ms":MS,...} for an interval, or
// {"mode":"ping","summary":true,"seconds":S,...}; then sent, received, lost, lost_forward and
// lost_backward (null for a stateless reflector), duplicates, reordered, late, rtt_ms,
// forward_ms and backward_ms ({"min","median","p90","p99","p999","max","mean"}, null without
// replies or comparable clocks), ipdv_ms and jitter_ms (null without two replies), and dscp
// (null without --dscp or --tos): {"asked":NAME,"reported":N,"at_reflector":NAME,
// "remarked_forward":N,"kept":N,"back":NAME,"remarked_backward":N}, the names null where
// no reply said.
nlohmann::ordered_json PingObject(const stamp::TSessionFigures& f, const TLineTime& at);
std::string PingLine(bool json, const stamp::TSessionFigures& f, const TLineTime& at);

// A session's figures under a name, for tx --ping: "    ping idle: N sent, N received, N lost,
// rtt MIN / MEDIAN / P99 / MAX ms (min / median / p99 / max)" with a newline.
std::string PingPhaseText(const char* name, const stamp::TSessionFigures& f);

// {"mode":"reflect","interval":N,"ms":MS,"reflected":N,"refused":N,"malformed":N}, the summary
// with "summary":true,"seconds":S in place of interval and ms.
std::string ReflectLine(bool json, const stamp::TReflectCounts& c, const TLineTime& at);

// {"seq":S,"reflector_seq":R,"t1":NS,"t2":NS,"t3":NS,"t4":NS,"rtt_ms":X,"kind":K}: ns of
// CLOCK_REALTIME, kind one of fresh, reordered, duplicate, late.
std::string ReplyLogLine(const stamp::TReply& reply, stamp::TReplyKind kind);

// Why no reply came from the reflector (ADDR:PORT) and what to do: where every ICMP error said
// port unreachable, that nothing listens there and `quillmere-cli reflect` on that host; where
// they said another thing, that; else the question whether the reflector runs.
std::string NoReplyText(const std::string& reflector, const stamp::TPingCounts& counts);

}  // namespace quillmere::cli
