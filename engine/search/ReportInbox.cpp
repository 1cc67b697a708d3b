#include "search/ReportInbox.h"

#include <sys/random.h>

#include <cerrno>

namespace quillmere {

std::optional<TRxReport> TReportInbox::Take(std::span<const std::uint8_t> bytes,
                                            const sockaddr_in& from, std::uint64_t numbered) {
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != FReceiver.sin_addr.s_addr ||
      from.sin_port != FReceiver.sin_port) {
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

std::uint64_t NewTrialCookie() {
  std::uint64_t cookie = 0;
  while (cookie == 0) {
    const ssize_t got = getrandom(&cookie, sizeof cookie, 0);
    if (got < 0 && errno != EINTR) return 0;
    if (got != static_cast<ssize_t>(sizeof cookie)) cookie = 0;
  }
  return cookie;
}

}  // namespace quillmere
