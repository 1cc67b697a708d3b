// SPDX-License-Identifier: MIT
#include "rx/ReportBook.h"

#include <algorithm>

namespace quillmere {

void TReportBook::Heard(const TSockAddress& from, std::uint64_t cookie, std::size_t bytes,
                        std::uint32_t nowMs) {
  const TSenderKey key = SenderKey(from);
  TEntry& e = FSenders[key];
  e.HeardMs = nowMs;
  e.Cookie = cookie;
  e.Credit += bytes;
  e.Earned += bytes;
  if (e.Awake) {
    FAwake.splice(FAwake.begin(), FAwake, e.InAwake);
  } else {
    e.InAwake = FAwake.insert(FAwake.begin(), key);
    e.Awake = true;
  }
}

void TReportBook::Forget(const TSenderKey& key) {
  const auto found = FSenders.find(key);
  if (found == FSenders.end()) return;
  if (found->second.Awake) FAwake.erase(found->second.InAwake);
  FSenders.erase(found);
}

bool TReportBook::Knows(const TSockAddress& sender) const {
  return FSenders.count(SenderKey(sender)) != 0;
}

std::uint32_t TReportBook::Next(const TSockAddress& to) {
  const auto found = FSenders.find(SenderKey(to));
  if (found == FSenders.end()) return 0;
  TEntry& e = found->second;
  if (e.Credit < ReportSize) {
    ++FWithheld;
    return 0;
  }
  e.Credit -= ReportSize;
  return ++e.Reports;
}

std::uint64_t TReportBook::CookieOf(const TSockAddress& sender) const {
  const auto found = FSenders.find(SenderKey(sender));
  return found == FSenders.end() ? 0 : found->second.Cookie;
}

std::vector<TSockAddress> TReportBook::Quiet(std::uint32_t nowMs) {
  std::vector<TSockAddress> quiet;
  while (!FAwake.empty()) {
    TEntry& e = FSenders.at(FAwake.back());
    if (static_cast<std::uint32_t>(nowMs - e.HeardMs) < ReportQuietMs) break;
    quiet.push_back(SenderAddress(FAwake.back()));
    e.Awake = false;
    FAwake.pop_back();
  }
  return quiet;
}

void TReportBook::IntervalEnd() {
  for (auto& [key, e] : FSenders) {
    e.Credit = std::min(e.Credit, e.Earned);
    e.Earned = 0;
  }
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
