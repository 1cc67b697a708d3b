// SPDX-License-Identifier: MIT
#include "peer/FarFigures.h"

#include <algorithm>
#include <cmath>

#include "agent/protocol/Fields.h"

namespace quillmere::cli::agent {
namespace {

// A sender of a receiver's line: its counts of the interval, or since it began in a summary.
std::optional<TSenderFigures> ReadSender(const nlohmann::json& s, bool summary) {
  const auto received = CountField(s, "received");
  // The summary flag picks the key here and the matching field below: a summary fills LostTotal
  // and leaves Counts.Lost alone, an interval does the reverse.
  const auto lost = CountField(s, summary ? "lost_total" : "lost");
  const auto late = CountField(s, "late");
  const auto duplicates = CountField(s, "duplicates");
  const auto from = TextField(s, "from");
  if (!received || !lost || !late || !duplicates || !from) return std::nullopt;
  TSenderFigures sender;
  sender.From = *from;
  sender.Counts.Received = *received;
  sender.Counts.Late = *late;
  sender.Counts.Duplicates = *duplicates;
  (summary ? sender.LostTotal : sender.Counts.Lost) = *lost;
  return sender;
}

bool ReadSenders(const nlohmann::json& o, TFarFigures& f) {
  const auto it = o.find("senders");
  // An empty array is accepted and leaves no senders; a missing one is not.
  if (it == o.end() || !it->is_array()) return false;
  for (const nlohmann::json& s : *it) {
    std::optional<TSenderFigures> sender = ReadSender(s, f.Summary);
    // One unreadable sender fails the list. Those already added stay in f, which the caller then
    // discards.
    if (!sender) return false;
    f.Senders.push_back(std::move(*sender));
  }
  return true;
}

}  // namespace

std::uint64_t TFarFigures::Received() const {
  std::uint64_t sum = 0;
  for (const TSenderFigures& s : Senders) sum += s.Counts.Received;
  return sum;
}

// Tests only that a key is present, not its value; ReadFarFigures does the strict reading.
bool IsFigures(const nlohmann::json& out) {
  return out.is_object() && (out.contains("summary") || out.contains("interval"));
}

// Reads the fields common to all figures, then those of a summary or an interval, then those of a
// receiver or a sender. The first field that does not read ends it with none.
std::optional<TFarFigures> ReadFarFigures(const nlohmann::json& o) {
  TFarFigures f;
  const std::optional<std::string> mode = TextField(o, "mode");
  // A missing mode differs from both strings, so it is refused here too.
  if (mode != "rx" && mode != "tx") return std::nullopt;
  f.Rx = mode == "rx";
  const std::optional<bool> summary = FlagField(o, "summary");
  // The key may be absent, which means an interval, but when present it must be a flag.
  if (o.contains("summary") && !summary) return std::nullopt;
  f.Summary = summary.value_or(false);
  const auto datagrams = CountField(o, "datagrams");
  if (!datagrams) return std::nullopt;
  f.Report.Datagrams = *datagrams;
  if (f.Summary) {
    const auto seconds = NumberField(o, "seconds");
    // The negated comparison also rejects NaN, and the upper bound keeps the product within what
    // llround can return.
    if (!seconds || !(*seconds >= 0) || *seconds > 1e12) return std::nullopt;
    // Milliseconds are capped to fit 32 bits: 1.5 s gives 1500, while 5000000 s would be
    // 5000000000 and is stored as 4294967295.
    f.Report.Ms =
        static_cast<std::uint32_t>(std::min(std::llround(*seconds * 1000.0), 0xFFFFFFFFll));
  } else {
    const auto interval = CountField(o, "interval");
    const auto rate = NumberField(o, "rate_mbps");
    // Number 0 is refused because TPeerFigures files a run's summary under it.
    if (!interval || *interval == 0 || !rate) return std::nullopt;
    f.Report.Interval = *interval;
    f.Report.Rate = *rate;
  }
  if (f.Rx) {
    const auto drops = CountField(o, "queue_drops");
    if (!drops || !ReadSenders(o, f)) return std::nullopt;
    f.QueueDrops = *drops;
    if (!f.Summary) {
      // Null is a valid loss and leaves LossPct unset; a missing key is an error.
      const auto loss = o.find("loss_pct");
      if (loss == o.end() || !(loss->is_null() || loss->is_number())) return std::nullopt;
      if (loss->is_number()) f.LossPct = loss->get<double>();
    }
  } else {
    const auto refused = CountField(o, "refused");
    if (!refused) return std::nullopt;
    f.Report.Refused = *refused;
  }
  f.Object = o;
  return f;
}

}  // namespace quillmere::cli::agent
