// SPDX-License-Identifier: MIT
#include "output/RxLines.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "Marking.h"
#include "output/DelayLines.h"
#include "output/IntervalLine.h"

namespace quillmere::cli {
namespace {

using nlohmann::ordered_json;

// Builds the receiver's interval line and its run summary, as JSON or as text. RxIntervalLine
// starts from the figures of IntervalObject or IntervalText and appends what only a receiver
// knows, while RxSummaryLines works out the run's answer over the senders and then one for each
// sender. SenderObject serves both JSON forms, with `total` switching on the keys of the summary.
// Figures that cannot be given become null in JSON; in text they are mostly left out. An expected
// DSCP below 0 means that none was given, and is handed down through the helpers.
ordered_json Optional(const std::optional<double>& value) {
  return value ? JsonFigure(*value) : ordered_json();
}

// The values whose bits are set, from bit 0 of words[0] upwards.
std::vector<int> Values(const std::uint64_t* words, int count) {
  std::vector<int> values;
  // `count` is in words of 64 bits: one covers the values 0 to 63, four cover 0 to 255. Value 70
  // is bit 6 of words[1]. The result is in ascending order and has no duplicates.
  for (int v = 0; v < count * 64; ++v) {
    if ((words[v / 64] >> (v % 64)) & 1) values.push_back(v);
  }
  return values;
}

std::vector<int> EcnValues(const TFieldsSeen& f) {
  // Copied into a 64-bit variable because Values reads whole 64-bit words through its pointer.
  const std::uint64_t ecn = f.Ecn;
  return Values(&ecn, 1);
}

void AddFields(ordered_json& object, const TStreamCounts& c, std::int32_t expectedDscp) {
  // Without fields seen and without an expected DSCP the keys are left out. With an expected one
  // they are written even when nothing was seen, as empty arrays, so a script that asked for the
  // check finds them. 0 is a valid expected DSCP, hence the test against below 0.
  if (!c.Fields.Any() && expectedDscp < 0) return;
  object["dscp"] = Values(&c.Fields.Dscp, 1);
  object["ecn"] = EcnValues(c.Fields);
  object["ttl"] = Values(c.Fields.Ttl, 4);
  if (expectedDscp >= 0) object["remarked"] = c.Remarked;
}

// "CS1", "CS1/AF11": the DSCP values seen other than the one expected.
std::string RemarkedTo(const TFieldsSeen& f, std::int32_t expectedDscp) {
  std::string names;
  for (const int dscp : Values(&f.Dscp, 1)) {
    // With 46 expected and 8, 10 and 46 seen, only 8 and 10 are named. An expected DSCP of -1
    // matches no value, so all those seen would be named.
    if (dscp == expectedDscp) continue;
    if (!names.empty()) names += '/';
    names += DscpName(dscp);
  }
  return names;
}

std::string FieldsText(const TStreamCounts& c, std::int32_t expectedDscp) {
  // The text says nothing when no field was seen, even with an expected DSCP, where the JSON still
  // writes its keys.
  if (!c.Fields.Any()) return {};
  std::string text;
  // Appends one name with its values, such as "  ttl 63,64". It writes into `text` by reference,
  // so the order of the calls is the order on the line.
  const auto list = [&text](const char* name, const std::vector<int>& values) {
    text += std::string("  ") + name + " ";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text += ',';
      text += std::to_string(values[i]);
    }
  };
  list("dscp", Values(&c.Fields.Dscp, 1));
  list("ecn", EcnValues(c.Fields));
  list("ttl", Values(c.Fields.Ttl, 4));
  if (expectedDscp >= 0) text += "  remarked " + std::to_string(c.Remarked);
  return text;
}

void AddAnswer(ordered_json& object, const TRunAnswer& a) {
  object["loss_pct"] = Optional(a.LossPct());
  // The integer division cuts to whole milliseconds before the change to seconds: 1234567890 ns
  // gives 1.234. Before anything was heard the result is null, as a 0 would read as the start of
  // the run.
  const auto seconds = [&a](std::uint64_t ns) {
    return a.Heard ? JsonFigure(static_cast<double>(ns / 1000000) / 1000.0) : ordered_json();
  };
  object["first_s"] = seconds(a.FirstNs);
  object["last_s"] = seconds(a.LastNs);
  object["rate_mbps"] = Optional(a.FrameMbps());
  object["payload_mbps"] = Optional(a.PayloadMbps());
}

// "lost 8/30008 (0.03 %), 12.1440 Mb/s (payload 11.7760 Mb/s) over 0.100..30.000 s" with `gap`
// between the parts.
std::string AnswerText(const TRunAnswer& a, const char* gap) {
  char text[160];
  const std::optional<double> loss = a.LossPct();
  // A loss that cannot be given prints as 0.00 % here, next to the counts it would come from;
  // AddAnswer writes null for it.
  std::snprintf(text, sizeof text, "lost %llu/%llu (%.2f %%)",
                static_cast<unsigned long long>(a.Lost),
                static_cast<unsigned long long>(a.Expected), loss.value_or(0.0));
  std::string out = text;
  // The rates and the time span stand or fall together: without a frame rate the text ends after
  // the loss. The times are cut to milliseconds as in AddAnswer, so both forms show the same ones.
  if (const std::optional<double> mbps = a.FrameMbps()) {
    std::snprintf(text, sizeof text, "%s%.4f Mb/s (payload %.4f Mb/s) over %.3f..%.3f s", gap,
                  *mbps, a.PayloadMbps().value_or(0.0),
                  static_cast<double>(a.FirstNs / 1000000) / 1000.0,
                  static_cast<double>(a.LastNs / 1000000) / 1000.0);
    out += text;
  }
  return out;
}

// A sender as a JSON object; `total` adds what only the summary has.
ordered_json SenderObject(const TSenderFigures& s, bool total, std::int32_t expectedDscp) {
  ordered_json object = {{"from", s.From}};
  if (total) object["datagrams"] = s.Counts.Datagrams;
  object["received"] = s.Counts.Received;
  object["lost"] = s.Counts.Lost;
  object["lost_total"] = s.LostTotal;
  object["late"] = s.Counts.Late;
  object["duplicates"] = s.Counts.Duplicates;
  object["restarts"] = s.Counts.Restarts;
  object["malformed"] = s.Counts.Malformed;
  object["jitter_ms"] = Optional(s.JitterMs);
  object["delay_ms"] = OneWayDelayObject(s.Delay);
  // Only the summary carries an answer per sender, worked out from that sender's own figures by
  // the same function that serves the run.
  if (total) AddAnswer(object, AnswerOf(s));
  AddFields(object, s.Counts, expectedDscp);
  return object;
}

ordered_json SenderList(const std::vector<TSenderFigures>& senders, bool total,
                        std::int32_t expectedDscp) {
  ordered_json list = ordered_json::array();
  for (const auto& s : senders) list.push_back(SenderObject(s, total, expectedDscp));
  return list;
}

// "forgotten 5000 senders (5012 datagrams)": the sign of a flood from many source ports.
std::string ForgottenText(const TForgotten& f) {
  return "forgotten " + std::to_string(f.Senders) + (f.Senders == 1 ? " sender (" : " senders (") +
         std::to_string(f.Datagrams) + " datagrams)";
}

// The second part of a text line, or empty when the interval was clean.
std::string Unclean(const TRxInterval& r, std::int32_t expectedDscp) {
  const TStreamCounts sum = SumOf(r.Senders);
  // Loss is not among the counts tested, since the first part of the line already shows it as a
  // percentage. One sender with 120 lost and nothing else gives an empty part; with 3 late as well
  // it gives "   lost 120, late 3". A second sender is reason enough by itself.
  if (sum.Late + sum.Duplicates + sum.Restarts + r.QueueDrops + r.Malformed + r.Forgotten.Senders +
              sum.Remarked ==
          0 &&
      r.Senders.size() < 2)
    return {};
  std::string part;
  // Skips counts of 0. The first entry gets three spaces, which set the part off from the everyday
  // figures, and later ones a comma.
  const auto add = [&part](std::uint64_t n, const char* what) {
    if (n == 0) return;
    part += (part.empty() ? "   " : ", ") + std::string(what) + " " + std::to_string(n);
  };
  add(sum.Lost, "lost");
  add(r.QueueDrops, "queue drops");
  add(sum.Late, "late");
  add(sum.Duplicates, "duplicates");
  add(sum.Restarts, "restarts");
  // The count of the interval as a whole, not the sum over the senders.
  add(r.Malformed, "malformed");
  // Names the values instead of the count, taken from the fields of all senders together.
  if (sum.Remarked != 0) {
    part += part.empty() ? "   " : ", ";
    part += "remarked to " + RemarkedTo(sum.Fields, expectedDscp);
  }
  if (r.Senders.size() > 1) {
    part += (part.empty() ? "   " : ", ") + std::to_string(r.Senders.size()) + " senders";
  }
  if (r.Forgotten.Senders > 0) {
    part += (part.empty() ? "   " : ", ") + ForgottenText(r.Forgotten);
  }
  return part;
}

}  // namespace

std::string RxIntervalLine(bool json, const TRxInterval& r, std::uint64_t elapsedMs,
                           const std::string& time, std::int32_t expectedDscp) {
  const TIntervalReport everyday = EverydayFigures(r);
  if (!json) {
    // Before any sender the window's 100 % would read as an outage.
    const std::string figures =
        r.Heard ? IntervalText(true, everyday, elapsedMs)
                : IntervalText(false, everyday, elapsedMs) + "   no datagrams yet";
    return figures + Unclean(r, expectedDscp) + IntervalDelayText(r.Senders) + "\n";
  }
  ordered_json object = IntervalObject(true, everyday);
  // The key already exists, so assigning to it replaces the value and keeps its place in the
  // order.
  if (!r.Heard) object["loss_pct"] = nullptr;
  object["payload_mbps"] = JsonFigure(r.PayloadMbps());
  object["wire_mbps"] = JsonFigure(r.WireMbps());
  object["link_pct"] = Optional(r.LinkPct);
  object["queue_drops"] = r.QueueDrops;
  object["malformed"] = r.Malformed;
  object["senders"] = SenderList(r.Senders, false, expectedDscp);
  object["forgotten_senders"] = r.Forgotten.Senders;
  object["forgotten_datagrams"] = r.Forgotten.Datagrams;
  // Must stay the last assignment, as ordered_json writes keys in the order they were added and
  // the time is promised as the last one.
  if (!time.empty()) object["time"] = time;
  return object.dump() + "\n";
}

std::string RxSummaryLines(bool json, const TRxSummary& s, std::int32_t expectedDscp) {
  // One answer over all senders, worked out before the form is chosen so that JSON and text report
  // the same figures.
  const TRunAnswer run = AnswerOf(s.Senders);
  if (json) {
    ordered_json object = {{"mode", "rx"},
                           {"summary", true},
                           {"seconds", JsonFigure(static_cast<double>(s.Ms) / 1000.0)},
                           {"datagrams", s.Datagrams},
                           {"queue_drops", s.QueueDrops},
                           {"malformed", s.Malformed}};
    AddAnswer(object, run);
    object["jitter_ms"] = Optional(run.JitterMs());
    object["senders"] = SenderList(s.Senders, true, expectedDscp);
    object["forgotten_senders"] = s.Forgotten.Senders;
    object["forgotten_datagrams"] = s.Forgotten.Datagrams;
    return object.dump() + "\n";
  }
  std::string text = "--- rx summary: " + SecondsText(s.Ms) + " s, " + std::to_string(s.Datagrams) +
                     " datagrams, " + std::to_string(s.QueueDrops) + " queue drops, " +
                     std::to_string(s.Senders.size()) +
                     (s.Senders.size() == 1 ? " sender" : " senders") +
                     (s.Forgotten.Senders > 0 ? ", " + ForgottenText(s.Forgotten) : "");
  // Without senders there is nothing to answer, and the heading ends after its counts.
  text += s.Senders.empty() ? "" : ": " + AnswerText(run, ", ");
  if (const std::optional<double> jitter = run.JitterMs()) {
    char figure[48];
    std::snprintf(figure, sizeof figure, ", jitter %.3f ms", *jitter);
    text += figure;
  }
  text += "\n";
  for (const auto& f : s.Senders) {
    text += "    " + f.From + "  received " + std::to_string(f.Counts.Received) + "  " +
            AnswerText(AnswerOf(f), "  ") + "  late " + std::to_string(f.Counts.Late) +
            "  duplicates " + std::to_string(f.Counts.Duplicates) + "  restarts " +
            std::to_string(f.Counts.Restarts);
    // Shown only when not 0, unlike late, duplicates and restarts, which stand on each sender's
    // line even at 0.
    if (f.Counts.Malformed != 0) text += "  malformed " + std::to_string(f.Counts.Malformed);
    text += FieldsText(f.Counts, expectedDscp);
    if (f.JitterMs) {
      char jitter[48];
      std::snprintf(jitter, sizeof jitter, "  jitter %.3f ms", *f.JitterMs);
      text += jitter;
    }
    if (f.Delay) text += "  " + OneWayDelayText(*f.Delay);
    text += "\n";
  }
  return text;
}

}  // namespace quillmere::cli
