// SPDX-License-Identifier: MIT
// The receiver's side of the report path: for each sender that asked for reports, the number
// of its next report, its cookie, what it may still be sent, and whether its stream has gone
// quiet (the end of a trial).
//
// A sender may be sent no more bytes than it sent (the anti-amplification rule of RFC 9000
// 8.1, at 1x, counted as UDP payload, so that it holds for the IP datagrams and frames too,
// a report being larger than any datagram it answers): each datagram earns its bytes and a
// report spends its own; what an interval earned and did not spend lapses at the end of the
// next, so that the end-of-trial report just after an interval's edge is still paid for.
//
// Pure: no socket, no clock of its own; times are the receiver's millisecond readings, taken
// modulo 2^32. It holds only the senders its owner tells it about and forgets those it is told
// to forget (the senders that TSenderTable forgets); every step but IntervalEnd is O(1). Used by
// the receive worker's thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "rx/SenderStream.h"
#include "rx/SenderTable.h"
#include "wire/RxReport.h"

namespace quillmere {

class TReportBook {
 public:
  // A test datagram of `bytes` payload bytes from this sender arrived, carrying this cookie.
  void Heard(const TSockAddress& from, std::uint64_t cookie, std::size_t bytes,
             std::uint32_t nowMs);
  void Forget(const TSenderKey& key);
  // True for a sender heard from and not forgotten since.
  bool Knows(const TSockAddress& sender) const;
  // Spends a report's bytes from this sender's credit: the number of the report (1, 2, ...),
  // or 0 when the sender has not sent enough for it (nothing is spent then).
  std::uint32_t Next(const TSockAddress& to);
  // The cookie of this sender's latest datagram (0 for one not known).
  std::uint64_t CookieOf(const TSockAddress& sender) const;
  // Senders that have sent nothing for ReportQuietMs, each once per quiet spell.
  std::vector<TSockAddress> Quiet(std::uint32_t nowMs);
  // The interval's reports are out: unspent credit older than this interval lapses.
  void IntervalEnd();

  std::size_t Size() const { return FSenders.size(); }
  // Reports not sent because the sender had not sent enough for them.
  std::uint64_t Withheld() const { return FWithheld; }

 private:
  struct TEntry {
    std::uint32_t Reports = 0;
    std::uint32_t HeardMs = 0;
    std::uint64_t Cookie = 0;
    std::uint64_t Credit = 0;  // bytes it may still be sent
    std::uint64_t Earned = 0;  // bytes it sent in this interval
    bool Awake = false;        // in FAwake: heard since its last quiet spell
    std::list<TSenderKey>::iterator InAwake;
  };

  std::unordered_map<TSenderKey, TEntry, TSenderKeyHash> FSenders;
  std::list<TSenderKey> FAwake;  // awake senders, the most recently heard first
  std::uint64_t FWithheld = 0;
};

// The report of a stream: its interval counts (the last interval's, or zero counts for a report
// between intervals) beside its counts since it began. Queue drops are the receiver's socket's.
TRxReport MakeReport(TReportKind kind, std::uint32_t number, std::uint32_t intervalMs,
                     const TSenderStream& stream, const TStreamCounts& interval,
                     std::uint64_t intervalQueueDrops, std::uint64_t totalQueueDrops,
                     std::uint64_t cookie);

}  // namespace quillmere
