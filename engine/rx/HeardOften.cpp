// SPDX-License-Identifier: MIT
#include "rx/HeardOften.h"

#include <algorithm>
#include <limits>

#include "Random.h"

namespace quillmere {

THeardOften::THeardOften(std::uint64_t sample)
    : FSample(sample),
      FSeed(RandomNonZero()),
      FCounters(std::make_unique<std::uint8_t[]>(Rows * Width)) {}

std::uint64_t THeardOften::Mix(std::uint64_t hash) const {
  // splitmix64's finaliser: every bit of the key moves every slot.
  std::uint64_t x = hash ^ FSeed;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

std::size_t THeardOften::Slot(std::uint64_t mixed, std::size_t row) const {
  // Sixteen bits of the mixed hash a row.
  return row * Width + ((mixed >> (16 * row)) & (Width - 1));
}

std::uint8_t THeardOften::Least(std::uint64_t mixed) const {
  std::uint8_t least = std::numeric_limits<std::uint8_t>::max();
  for (std::size_t row = 0; row < Rows; ++row) least = std::min(least, FCounters[Slot(mixed, row)]);
  return least;
}

std::uint8_t THeardOften::Count(std::uint64_t hash) const { return Least(Mix(hash)); }

void THeardOften::Add(std::uint64_t hash) {
  const std::uint64_t mixed = Mix(hash);
  const std::uint8_t least = Least(mixed);
  if (least < std::numeric_limits<std::uint8_t>::max()) {
    for (std::size_t row = 0; row < Rows; ++row) {
      std::uint8_t& counter = FCounters[Slot(mixed, row)];
      if (counter == least) ++counter;
    }
  }
  if (++FAdded < FSample) return;
  FAdded = 0;
  for (std::size_t i = 0; i < Rows * Width; ++i) FCounters[i] >>= 1;
}

}  // namespace quillmere
