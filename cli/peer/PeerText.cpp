// SPDX-License-Identifier: MIT
#include "peer/PeerText.h"

#include "NumberFormat.h"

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

}  // namespace quillmere::cli::agent
