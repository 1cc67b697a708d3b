// SPDX-License-Identifier: MIT
#include "output/StampLines.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Marking.h"
#include "output/IntervalLine.h"

namespace quillmere::cli {
namespace {

using nlohmann::ordered_json;

// Milliseconds to the nanosecond, the stamps' own resolution.
ordered_json MsFigure(double ms) { return JsonFigure(std::round(ms * 1e6) / 1e6); }

// Gives null when there is no summary, so the key stays in the line and its absence of data can be
// read from it. The values are rounded to six decimals of a millisecond, which keeps noise of the
// floating-point arithmetic out of the output.
ordered_json DelayObject(const std::optional<stamp::TDelaySummary>& s) {
  if (!s) return nullptr;
  return {{"min", MsFigure(s->Min)},  {"median", MsFigure(s->Median)}, {"p90", MsFigure(s->P90)},
          {"p99", MsFigure(s->P99)},  {"p999", MsFigure(s->P999)},     {"max", MsFigure(s->Max)},
          {"mean", MsFigure(s->Mean)}};
}

// The two overloads differ in what they do to a value: a count passes unchanged as an integer,
// while milliseconds are rounded by MsFigure. A known 0 is written as 0, distinct from the null of
// an unknown one.
ordered_json Maybe(const std::optional<std::uint64_t>& value) {
  if (!value) return nullptr;
  return *value;
}

ordered_json Maybe(const std::optional<double>& ms) {
  if (!ms) return nullptr;
  return MsFigure(*ms);
}

// Three decimals, so to the microsecond; the JSON keeps the nanoseconds. 0.10149 reads "0.101".
std::string Ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string DelayText(const char* name, const std::optional<stamp::TDelaySummary>& s) {
  // An empty text, without a newline, lets PingLine join its three delay lines without asking
  // which of them exist.
  if (!s) return {};
  return std::string(name) + " min " + Ms(s->Min) + "  median " + Ms(s->Median) + "  p90 " +
         Ms(s->P90) + "  p99 " + Ms(s->P99) + "  p99.9 " + Ms(s->P999) + "  max " + Ms(s->Max) +
         "  mean " + Ms(s->Mean) + " ms\n";
}

std::string LossText(const stamp::TSessionFigures& f) {
  std::string text = std::to_string(f.Lost) + " lost";
  // The split is shown only when both directions are known, as "3 lost (1 forward, 2 backward)".
  if (f.LostForward && f.LostBackward) {
    text += " (" + std::to_string(*f.LostForward) + " forward, " + std::to_string(*f.LostBackward) +
            " backward)";
  }
  return text;
}

// mode, then interval and ms for an interval, summary and seconds for the run.
ordered_json LineHead(const char* mode, const TLineTime& at) {
  ordered_json o = {{"mode", mode}};
  // Interval numbers start above 0, and 0 marks the whole run. An interval reports its own length
  // in ms, the run its elapsed time in seconds: 10500 ms gives 10.5.
  if (at.Interval > 0) {
    o["interval"] = at.Interval;
    o["ms"] = at.LengthMs;
  } else {
    o["summary"] = true;
    o["seconds"] = JsonFigure(static_cast<double>(at.ElapsedMs) / 1000.0);
  }
  return o;
}

ordered_json DscpObject(const std::optional<std::uint8_t>& dscp) {
  if (!dscp) return nullptr;
  return DscpName(*dscp);
}

// Null when the session has no class figures. Inside the object the two DSCP values can still be
// null by themselves, while the counts are plain numbers.
ordered_json ClassObject(const std::optional<stamp::TClassFigures>& c) {
  if (!c) return nullptr;
  return {{"asked", DscpName(c->Asked)},
          {"reported", c->Reported},
          {"at_reflector", DscpObject(c->AtReflector)},
          {"remarked_forward", c->RemarkedForward},
          {"kept", c->Kept},
          {"back", DscpObject(c->Back)},
          {"remarked_backward", c->RemarkedBackward}};
}

// "dscp EF: at the reflector EF in 200 of 200 replies, back EF", or why it cannot say.
std::string ClassText(const stamp::TSessionFigures& f) {
  if (!f.Class) return {};
  const stamp::TClassFigures& c = *f.Class;
  std::string text = "dscp " + DscpName(c.Asked) + ": ";
  // With no report there is nothing to compare. Whether any reply came at all decides which of the
  // two reasons is given, so that silence is not blamed on the reflector's lack of the TLV.
  if (c.Reported == 0) {
    return text +
           (f.Received == 0 ? "no replies"
                            : "the reflector did not report the DSCP it received (no RFC "
                              "8972 Class of Service TLV)") +
           "\n";
  }
  text += std::to_string(c.Reported) + " replies reported, " + std::to_string(c.RemarkedForward) +
          " remarked on the way there";
  // The counts are over the reporting replies, but the value in brackets is only the last one. A
  // full line reads "dscp EF: 200 replies reported, 0 remarked on the way there (last EF), 0 on
  // the way back (last EF)".
  if (c.AtReflector) text += " (last " + DscpName(*c.AtReflector) + ")";
  text += ", " + std::to_string(c.RemarkedBackward) + " on the way back";
  if (c.Back) text += " (last " + DscpName(*c.Back) + ")";
  if (c.Kept > 0) text += ", " + std::to_string(c.Kept) + " not marked as asked by the reflector";
  return text + "\n";
}

}  // namespace

ordered_json PingObject(const stamp::TSessionFigures& f, const TLineTime& at) {
  // The same keys are written for an interval and for the run after their different heads. What
  // could not be measured is null and not left out, so a script can rely on the keys.
  ordered_json o = LineHead("ping", at);
  o["sent"] = f.Sent;
  o["received"] = f.Received;
  o["lost"] = f.Lost;
  o["lost_forward"] = Maybe(f.LostForward);
  o["lost_backward"] = Maybe(f.LostBackward);
  o["duplicates"] = f.Duplicates;
  o["reordered"] = f.Reordered;
  o["late"] = f.Late;
  o["rtt_ms"] = DelayObject(f.Rtt);
  o["forward_ms"] = DelayObject(f.Forward);
  o["backward_ms"] = DelayObject(f.Backward);
  o["ipdv_ms"] = Maybe(f.IpdvMs);
  o["jitter_ms"] = Maybe(f.JitterMs);
  o["dscp"] = ClassObject(f.Class);
  return o;
}

namespace {

// The part shared by phase, interval and summary texts, so they word the counts alike. Late
// replies are named only when there are some: "10 sent, 8 received, 2 lost (1 late)".
std::string PingCounts(const stamp::TSessionFigures& f) {
  return std::to_string(f.Sent) + " sent, " + std::to_string(f.Received) + " received, " +
         LossText(f) + (f.Late > 0 ? " (" + std::to_string(f.Late) + " late)" : "");
}

// The counts and, with replies, the round trip in short.
std::string PingShort(const stamp::TSessionFigures& f) {
  std::string line = PingCounts(f);
  if (f.Rtt) {
    line += ", rtt " + Ms(f.Rtt->Min) + " / " + Ms(f.Rtt->Median) + " / " + Ms(f.Rtt->P99) + " / " +
            Ms(f.Rtt->Max) + " ms (min / median / p99 / max)";
  }
  return line;
}

}  // namespace

// Text only, indented for use below another line; the name tells which phase the figures belong
// to.
std::string PingPhaseText(const char* name, const stamp::TSessionFigures& f) {
  return std::string("    ping ") + name + ": " + PingShort(f) + "\n";
}

std::string PingLine(bool json, const stamp::TSessionFigures& f, const TLineTime& at) {
  if (json) return PingObject(f, at).dump() + "\n";
  // An interval stays on one line with the short round trip. The run's summary goes on below with
  // full lines per direction.
  if (at.Interval > 0) return SecondsText(at.ElapsedMs) + " " + PingShort(f) + "\n";
  const std::string counts = PingCounts(f);
  std::string text = "--- ping summary: " + SecondsText(at.ElapsedMs) + " s, " + counts + ", " +
                     std::to_string(f.Duplicates) + " duplicates, " + std::to_string(f.Reordered) +
                     " reordered\n";
  // The names are padded to eight characters, so the figures of the three lines stand under each
  // other.
  text += DelayText("rtt     ", f.Rtt) + DelayText("forward ", f.Forward) +
          DelayText("backward", f.Backward);
  if (f.IpdvMs) text += "ipdv " + Ms(*f.IpdvMs) + " ms";
  // The comma is needed only after an ipdv figure. Either figure can be missing, and the newline
  // below is added when at least one was written, which avoids an empty line.
  if (f.JitterMs) text += std::string(f.IpdvMs ? ", " : "") + "jitter " + Ms(*f.JitterMs) + " ms";
  if (f.IpdvMs || f.JitterMs) text += "\n";
  return text + ClassText(f);
}

std::string ReflectLine(bool json, const stamp::TReflectCounts& c, const TLineTime& at) {
  // LineHead tells an interval from the run here as well, so both commands share the form of their
  // first keys.
  if (json) {
    ordered_json o = LineHead("reflect", at);
    o["reflected"] = c.Reflected;
    o["refused"] = c.Refused;
    o["malformed"] = c.Malformed;
    return o.dump() + "\n";
  }
  const std::string counts = std::to_string(c.Reflected) + " reflected, " +
                             std::to_string(c.Refused) + " refused, " +
                             std::to_string(c.Malformed) + " malformed";
  if (at.Interval > 0) return SecondsText(at.ElapsedMs) + " " + counts + "\n";
  return "--- reflect summary: " + SecondsText(at.ElapsedMs) + " s, " + counts + "\n";
}

std::string ReplyLogLine(const stamp::TReply& r, stamp::TReplyKind kind) {
  // Indexed by the number of the kind below, so the order must follow TReplyKind, and a kind added
  // there needs its name here.
  const char* kinds[] = {"fresh", "reordered", "duplicate", "late", "unknown"};
  // Formatted by hand: a fast run logs 100,000 lines a second.
  char line[256];
  // The round trip without the time the reflector held the packet. Each difference is taken within
  // one host's clock, so an offset between the clocks drops out. With T1 0, T2 600000, T3 650000
  // and T4 1100000 ns it is 1100000 - 50000 = 1050000 ns, written as 1.050000 ms.
  const std::int64_t rttNs = (r.T4 - r.T1) - (r.T3 - r.T2);
  // The longest numbers make a line of about 200 characters, so the buffer holds it with its
  // closing brace and newline.
  std::snprintf(line, sizeof line,
                "{\"seq\":%u,\"reflector_seq\":%u,\"t1\":%lld,\"t2\":%lld,\"t3\":%lld,"
                "\"t4\":%lld,\"rtt_ms\":%.6f,\"kind\":\"%s\"}\n",
                r.SenderSequence, r.ReflectorSequence, static_cast<long long>(r.T1),
                static_cast<long long>(r.T2), static_cast<long long>(r.T3),
                static_cast<long long>(r.T4), static_cast<double>(rttNs) * 1e-6,
                kinds[static_cast<int>(kind)]);
  return line;
}

std::string NoReplyText(const std::string& reflector, const stamp::TPingCounts& counts) {
  const TSendErrors& icmp = counts.Unreachable;
  const std::string text = "no reply from " + reflector;
  const std::string reflect = "run `quillmere-cli reflect` on that host";
  // Without any ICMP error there is no evidence of the cause, so the text only asks.
  if (icmp.Total() == 0) return text + " (quillmere-cli reflect runs there?)";
  // Only when every error was of the port kind does the text say that nothing listens there. With
  // 3 port and 1 host errors the counts differ, 3 against 4, and the general text below is used.
  if (icmp.Count[static_cast<int>(TUnreachable::Port)] == icmp.Total())
    return text +
           ": ICMP port unreachable came back, nothing listens on that port there: " + reflect;
  // Indexed by the number of the kind that Most() returns, so the order must follow TUnreachable.
  static const char* const said[UnreachableKinds] = {"port", "host", "network", "destination"};
  return text + ": ICMP " + said[static_cast<std::size_t>(icmp.Most())] +
         " unreachable came back (is the address right?)";
}

}  // namespace quillmere::cli
