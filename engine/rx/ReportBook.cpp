#include "rx/ReportBook.h"

#include "rx/BoundedMap.h"

namespace quillmere {

TReportBook::TEntry& TReportBook::Entry(const sockaddr_in& of) {
  return BoundedEntry(FSenders, SenderKey(of), FBound,
                      [](const TEntry& a, const TEntry& b) { return a.Order < b.Order; });
}

void TReportBook::Heard(const sockaddr_in& from, std::uint64_t cookie, std::uint32_t nowMs) {
  TEntry& e = Entry(from);
  e.HeardMs = nowMs;
  e.Cookie = cookie;
  e.Order = ++FOrder;
  e.Quiet = false;
}

bool TReportBook::Knows(const sockaddr_in& sender) const {
  return FSenders.count(SenderKey(sender)) != 0;
}

std::uint32_t TReportBook::Next(const sockaddr_in& to) { return ++Entry(to).Reports; }

std::uint64_t TReportBook::CookieOf(const sockaddr_in& sender) const {
  const auto found = FSenders.find(SenderKey(sender));
  return found == FSenders.end() ? 0 : found->second.Cookie;
}

std::vector<sockaddr_in> TReportBook::Quiet(std::uint32_t nowMs) {
  std::vector<sockaddr_in> quiet;
  for (auto& [key, e] : FSenders) {
    if (e.Quiet || static_cast<std::uint32_t>(nowMs - e.HeardMs) < ReportQuietMs) continue;
    e.Quiet = true;
    quiet.push_back(SenderAddress(key));
  }
  return quiet;
}

TRxReport MakeReport(TReportKind kind, std::uint32_t number, std::uint32_t intervalMs,
                     const TSenderStream& stream, const TStreamCounts& interval,
                     std::uint64_t intervalQueueDrops, std::uint64_t totalQueueDrops,
                     std::uint64_t cookie) {
  const TStreamCounts& total = stream.Total();
  TRxReport r;
  r.Kind = kind;
  r.Epoch = static_cast<std::uint32_t>(total.Restarts);
  r.Number = number;
  r.IntervalMs = intervalMs;
  // How far the numbering advanced: the highest number, for a stream numbered from 1.
  r.Highest = total.Expected;
  r.Interval = {interval.Received, interval.Lost, interval.Late, interval.Duplicates,
                intervalQueueDrops};
  r.Total = {total.Received, stream.LostTotal(), total.Late, total.Duplicates, totalQueueDrops};
  r.Cookie = cookie;
  return r;
}

}  // namespace quillmere
