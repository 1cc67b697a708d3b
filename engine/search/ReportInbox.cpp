// SPDX-License-Identifier: MIT
#include "search/ReportInbox.h"

namespace quillmere {

std::optional<TRxReport> TReportInbox::Take(std::span<const std::uint8_t> bytes,
                                            const TSockAddress& from, std::uint64_t numbered) {
  if (!(from == FReceiver)) {
    ++FForeign;
    return std::nullopt;
  }
  std::optional<TRxReport> report = DecodeReport(bytes);
  if (!report) {
    ++FMalformed;
    return std::nullopt;
  }
  if (report->Cookie != FCookie || report->Highest > numbered ||
      report->Total.Received > numbered) {
    ++FIgnored;
    return std::nullopt;
  }
  return report;
}

}  // namespace quillmere
