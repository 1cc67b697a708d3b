// SPDX-License-Identifier: MIT
// One-way delays of a stream in bounded memory, for their percentiles per interval and per run.
//
// A log-linear histogram of nanoseconds: each delay falls in a bucket 1.024 us wide below
// 1.048576 ms and at most 1/512 of its value wide above, up to 17 s (longer ones in the last
// bucket); negative delays (clocks that disagree) mirror that. A percentile is the middle of
// the bucket that holds its rank (nearest rank), kept within the exact minimum and maximum: off
// by at most 0.52 us or 0.1 % of its value (0.05 ms at 50 ms). Buckets come in pages of one
// octave (4 KiB) as delays reach them: a stream's delays span a few, at most 128 KiB.
//
// Used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillmere {

struct TDelayFigures {
  std::uint64_t Count = 0;
  double MinMs = 0, MedianMs = 0, P99Ms = 0, MaxMs = 0;
};

class TDelayHistogram {
 public:
  static constexpr int SubBits = 9;  // 512 buckets an octave
  static constexpr int Pages = 16;   // a sign's: two linear, then an octave each

  void Add(std::int64_t ns);
  // Adds the other's delays to these and empties it, keeping its pages.
  void Take(TDelayHistogram& other);
  std::uint64_t Count() const { return FCount; }
  // None before the first delay.
  std::optional<TDelayFigures> Figures() const;

  // The bucket of a delay's magnitude (ns), and the middle of a bucket in ns: exposed for tests.
  static int BucketOf(std::uint64_t ns);
  static double MiddleOf(int bucket);

 private:
  std::uint64_t* Slot(bool negative, int bucket);
  // The delay of the given rank (1..Count), as its bucket's middle.
  double AtRank(std::uint64_t rank) const;

  // Page p of a sign holds buckets p * 512 .. p * 512 + 511; negatives after the positives.
  std::array<std::unique_ptr<std::uint64_t[]>, 2 * Pages> FPages;
  std::uint64_t FCount = 0;
  std::int64_t FMin = 0, FMax = 0;
};

}  // namespace quillmere
