// SPDX-License-Identifier: MIT
#include "HistoryCsv.h"

#include "NumberFormat.h"

namespace quillmere {

std::string HistoryCsv(const THistory& history) {
  std::string csv = "end_s,datagrams,rate_mbps,loss_pct\n";
  for (const THistoryPoint& p : history.Points()) {
    csv += std::to_string(p.EndMs / 1000) + '.';
    const std::string ms = std::to_string(1000 + p.EndMs % 1000);
    csv += ms.substr(1) + ',' + std::to_string(p.Datagrams) + ',' + FormatFixed(p.Rate, 6, 4, ".") +
           ',';
    if (history.HasLoss()) csv += FormatFixed(p.Loss, 5, 2, ".");
    csv += '\n';
  }
  return csv;
}

}  // namespace quillmere
