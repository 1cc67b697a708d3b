// SPDX-License-Identifier: MIT
#include "peer/PeerText.h"

#include "NumberFormat.h"
#include "output/IntervalLine.h"

namespace quillmere::cli::agent {
namespace {

// A figure as the status line writes it, with a point; "-" where there is none.
std::string Fixed(const std::optional<double>& value, int decimals) {
  return value ? FormatFixed(*value, 15, decimals, ".") : "-";
}

}  // namespace

std::string PeerText(const TFarFigures& f) {
  std::string text = std::string("peer ") + (f.Rx ? "rx" : "tx");
  if (f.Summary) {
    text += " summary: " + Fixed(static_cast<double>(f.Report.Ms) / 1000.0, 3) + " s, " +
            std::to_string(f.Report.Datagrams) + " datagrams";
  } else {
    text += ": " + Fixed(f.Report.Rate, 4) + " Mb/s";
  }
  if (!f.Rx) return text + "  refused " + std::to_string(f.Report.Refused);
  if (!f.Summary) text += "   " + Fixed(f.LossPct, 2) + " %";
  const TStreamCounts sum = SumOf(f.Senders);
  std::uint64_t lost = 0;
  for (const TSenderFigures& s : f.Senders) lost += f.Summary ? s.LostTotal : s.Counts.Lost;
  return text + "  lost " + std::to_string(lost) + "  late " + std::to_string(sum.Late) +
         "  duplicates " + std::to_string(sum.Duplicates) + "  queue drops " +
         std::to_string(f.QueueDrops);
}

std::string BothEndsText(const TBothEnds& both) {
  return "both ends: sent " + std::to_string(both.Sent) + ", received " +
         std::to_string(both.Received) + ", lost " + std::to_string(both.Lost()) + " (" +
         Fixed(both.LossPct(), 2) + " %)";
}

nlohmann::ordered_json BothEndsObject(const TBothEnds& both) {
  const std::optional<double> pct = both.LossPct();
  return {{"sent", both.Sent},
          {"received", both.Received},
          {"lost", both.Lost()},
          {"loss_pct", pct ? JsonFigure(*pct) : nlohmann::ordered_json()}};
}

}  // namespace quillmere::cli::agent
