// SPDX-License-Identifier: MIT
#include "output/IntervalLine.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "DisplayText.h"

namespace quillmere::cli {

// Turns one measurement interval, or a whole tx run, into a line of JSON or text. IntervalLine and
// TxSummaryLine choose the form and add the newline, while the object builders return the object
// undumped, so that a caller can still append keys in the order they should appear. IntervalLine
// adds its time this way. Both forms read the same report or totals and keep nothing between
// calls; figures pass through JsonFigure in JSON and through fixed decimals in text.
nlohmann::ordered_json JsonFigure(double value) {
  // The size test comes first because casting a double beyond the integer's range is undefined.
  // 12.0 is written as 12, while 12.144 stays a double. NaN and infinity fail the test and stay
  // doubles too, which the library dumps as null.
  if (std::abs(value) < 1e15 && value == std::trunc(value)) return static_cast<std::int64_t>(value);
  return value;
}

const char* SendPathName(TSendPath path) {
  switch (path) {
    case TSendPath::Gso:
      return "gso";
    case TSendPath::Batch:
      return "batch";
    // Leaves the switch for the return below it, so a value outside the enumerators also gives
    // "single" instead of running off the end.
    case TSendPath::Single:
      break;
  }
  return "single";
}

std::string SecondsText(std::uint64_t ms) {
  // Room enough for the largest count: 20 digits of milliseconds make 17 of seconds, a point and
  // three decimals. 1500 gives "1.500".
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
  return text;
}

nlohmann::ordered_json IntervalObject(bool rx, const TIntervalReport& r) {
  // Keys in the order written: mode first, the figures last.
  nlohmann::ordered_json object = {{"mode", rx ? "rx" : "tx"},
                                   {"interval", r.Interval},
                                   {"ms", r.Ms},
                                   {"datagrams", r.Datagrams},
                                   {"rate_mbps", JsonFigure(r.Rate)}};
  if (rx) object["loss_pct"] = JsonFigure(r.Loss);
  if (!rx) {
    object["refused"] = r.Refused;
    object["unreachable"] = r.Unreachable;
    object["behind"] = r.Behind;
    object["path"] = SendPathName(r.Path);
  }
  return object;
}

std::string IntervalText(bool rx, const TIntervalReport& r, std::uint64_t elapsedMs) {
  std::string text = SecondsText(elapsedMs) + " " +
                     (rx ? RxStatusText(r.Rate, r.Loss, ".") : TxStatusText(r.Rate, "."));
  if (!rx && r.Behind > 0) text += "   behind " + std::to_string(r.Behind);
  return text;
}

std::string IntervalLine(bool json, const TIntervalReport& r, std::uint64_t elapsedMs,
                         const std::string& time) {
  // Both forms pass false for rx, as this line is the transmitter's alone.
  if (!json) return IntervalText(false, r, elapsedMs) + "\n";
  nlohmann::ordered_json object = IntervalObject(false, r);
  if (!time.empty()) object["time"] = time;
  return object.dump() + "\n";
}

namespace {}  // namespace

nlohmann::ordered_json TxSummaryObject(const TTxTotals& t) {
  // A rate of 0 or less means that none was asked; asked_fps is then null, so a script cannot take
  // it for a request of 0 fps.
  const std::int32_t asked = t.AskedFps;
  return {{"mode", "tx"},
          {"summary", true},
          {"seconds", JsonFigure(static_cast<double>(t.Ms) / 1000.0)},
          {"datagrams", t.Datagrams},
          {"refused", t.Refused},
          {"unreachable", t.Unreachable},
          {"nobody_received", t.NobodyReceived()},
          {"behind", t.Behind},
          {"asked_fps", asked > 0 ? nlohmann::ordered_json(asked) : nlohmann::ordered_json()},
          {"sent_fps", JsonFigure(t.SentFps())},
          {"rate_mbps", JsonFigure(t.FrameMbps())},
          {"payload_mbps", JsonFigure(t.PayloadMbps())},
          {"path", SendPathName(t.Path)}};
}

std::string TxSummaryLine(bool json, const TTxTotals& t) {
  if (json) return TxSummaryObject(t).dump() + "\n";
  const double sent = t.SentFps();
  const double mbps = t.FrameMbps();
  const double payload = t.PayloadMbps();
  const std::int32_t asked = t.AskedFps;
  char figures[128];
  if (asked > 0) {
    std::snprintf(figures, sizeof figures, "%.1f fps of %d asked, %.4f Mb/s (payload %.4f Mb/s)",
                  sent, asked, mbps, payload);
  } else {
    std::snprintf(figures, sizeof figures,
                  "%.1f fps (as fast as the socket takes them), %.4f Mb/s (payload %.4f Mb/s)",
                  sent, mbps, payload);
  }
  std::string text = "--- tx summary: " + SecondsText(t.Ms) + " s, " + std::to_string(t.Datagrams) +
                     " datagrams, " + std::to_string(t.Refused) + " refused, " + figures +
                     ", path " + SendPathName(t.Path);
  if (t.Behind > 0) text += ", " + std::to_string(t.Behind) + " behind";
  if (t.Unreachable > 0) text += ", " + std::to_string(t.Unreachable) + " unreachable";
  // Comes last and after a semicolon, since it is a sentence about the whole run and not one more
  // count.
  if (t.NobodyReceived())
    text += "; nobody received this: every ICMP error said port unreachable, to the end";
  return text + "\n";
}

}  // namespace quillmere::cli
