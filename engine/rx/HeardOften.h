// SPDX-License-Identifier: MIT
// How often each source was heard lately, in bounded memory: a count-min sketch (four rows of
// byte counters, each source's counter picked per row by a keyed hash, the smallest of its four
// read as its count) with conservative update (only the counters at that smallest rise), halved
// every sample of additions so that the counts follow the recent past (TinyLFU's frequency
// filter). A count is never below the true one; sources that share counters can only raise
// each other's.
//
// Used by the receive worker's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmere {

class THeardOften {
 public:
  static constexpr std::size_t Rows = 4;
  static constexpr std::size_t Width = 8192;  // counters a row: a power of two

  // Halves every count once `sample` additions were made since the last halving.
  explicit THeardOften(std::uint64_t sample);

  void Add(std::uint64_t hash);
  std::uint8_t Count(std::uint64_t hash) const;

 private:
  std::size_t Slot(std::uint64_t mixed, std::size_t row) const;
  std::uint8_t Least(std::uint64_t mixed) const;
  std::uint64_t Mix(std::uint64_t hash) const;

  const std::uint64_t FSample;
  const std::uint64_t FSeed;  // random: a flood cannot choose which sources share counters
  std::uint64_t FAdded = 0;
  std::unique_ptr<std::uint8_t[]> FCounters;  // Rows x Width
};

}  // namespace quillmere
