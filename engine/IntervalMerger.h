// SPDX-License-Identifier: MIT
// The intervals of several workers of one run, put together interval by interval: each worker's
// reports as they are published, and the earliest interval that every worker has reached.
//
// Used from one thread (the front end's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace quillmere {

template <class TReport>
class TIntervalMerger {
 public:
  explicit TIntervalMerger(std::size_t workers) : FPending(workers), FSeen(workers) {}

  // Worker i's latest report, the interval-th it completed; kept when it is new.
  void Note(std::size_t i, const TReport& report, std::uint64_t interval) {
    if (interval <= FSeen[i]) return;
    FSeen[i] = interval;
    FPending[i][interval] = report;
  }

  // The reports of the earliest interval not yet taken, once every worker has reached it or
  // is done (done(i): it will publish no more); none otherwise. `interval` gets its number.
  template <class TDone>
  std::vector<TReport> Next(TDone done, std::uint64_t& interval) {
    // A running worker that has not reached the earliest pending interval holds it.
    std::uint64_t next = 0;
    for (const auto& pending : FPending) {
      if (!pending.empty() && (next == 0 || pending.begin()->first < next))
        next = pending.begin()->first;
    }
    if (next == 0) return {};
    for (std::size_t i = 0; i < FSeen.size(); ++i) {
      if (FSeen[i] < next && !done(i)) return {};
    }
    std::vector<TReport> parts;
    for (auto& pending : FPending) {
      if (const auto found = pending.find(next); found != pending.end())
        parts.push_back(found->second);
      pending.erase(pending.begin(), pending.upper_bound(next));
    }
    interval = next;
    return parts;
  }

 private:
  std::vector<std::map<std::uint64_t, TReport>> FPending;  // by interval, per worker
  std::vector<std::uint64_t> FSeen;                        // latest interval seen, per worker
};

}  // namespace quillmere
