// The receiver's side of the report path: for each sender, the number of its next report and
// whether its stream has gone quiet (the end of a trial).
//
// Pure: no socket, no clock of its own; times are the receiver's millisecond readings, taken
// modulo 2^32. Bounded like TSenderTable: past MaxSenders the sender heard from least recently
// is forgotten. Used by the receive worker's thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "rx/SenderStream.h"
#include "rx/SenderTable.h"
#include "wire/RxReport.h"

namespace quillmere {

class TReportBook {
 public:
  explicit TReportBook(std::size_t bound = MaxSenders) : FBound(bound) {}

  // A test datagram from this sender arrived, carrying this cookie.
  void Heard(const sockaddr_in& from, std::uint64_t cookie, std::uint32_t nowMs);
  // True for a sender heard from and not forgotten since.
  bool Knows(const sockaddr_in& sender) const;
  // The number of the next report to this sender: 1, 2, ...
  std::uint32_t Next(const sockaddr_in& to);
  // The cookie of this sender's latest datagram (0 for one not known).
  std::uint64_t CookieOf(const sockaddr_in& sender) const;
  // Senders that have sent nothing for ReportQuietMs, each once per quiet spell.
  std::vector<sockaddr_in> Quiet(std::uint32_t nowMs);

  std::size_t Size() const { return FSenders.size(); }

 private:
  struct TEntry {
    std::uint32_t Reports = 0;
    std::uint32_t HeardMs = 0;
    std::uint64_t Cookie = 0;
    std::uint64_t Order = 0;  // for forgetting the least recent
    bool Quiet = false;
  };

  TEntry& Entry(const sockaddr_in& of);  // made if new, within the bound

  const std::size_t FBound;
  std::unordered_map<std::uint64_t, TEntry> FSenders;
  std::uint64_t FOrder = 0;
};

// The report of a stream: its interval counts (the last interval's, or zero counts for a report
// between intervals) beside its counts since it began. Queue drops are the receiver's socket's.
TRxReport MakeReport(TReportKind kind, std::uint32_t number, std::uint32_t intervalMs,
                     const TSenderStream& stream, const TStreamCounts& interval,
                     std::uint64_t intervalQueueDrops, std::uint64_t totalQueueDrops,
                     std::uint64_t cookie);

}  // namespace quillmere
