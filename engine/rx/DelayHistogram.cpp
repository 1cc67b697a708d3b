// SPDX-License-Identifier: MIT
#include "rx/DelayHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quillmere {
namespace {

constexpr int PageSize = 1 << TDelayHistogram::SubBits;
constexpr int Buckets = TDelayHistogram::Pages * PageSize;
// Nanoseconds are counted in units of 1.024 us (a shift); below 1024 units one bucket a unit.
constexpr int UnitShift = 10;
constexpr std::uint64_t MaxUnits = (std::uint64_t{1} << (TDelayHistogram::Pages + 8)) - 1;

}  // namespace

int TDelayHistogram::BucketOf(std::uint64_t ns) {
  const std::uint64_t units = std::min(ns >> UnitShift, MaxUnits);
  if (units < 2 * PageSize) return static_cast<int>(units);
  const int shift = static_cast<int>(std::bit_width(units)) - 1 - SubBits;
  return shift * PageSize + static_cast<int>(units >> shift);
}

double TDelayHistogram::MiddleOf(int bucket) {
  if (bucket < 2 * PageSize) return (bucket + 0.5) * (1 << UnitShift);
  const int shift = bucket / PageSize - 1;
  const double base = std::ldexp(bucket - shift * PageSize, shift);
  return (base + std::ldexp(0.5, shift)) * (1 << UnitShift);
}

std::uint64_t* TDelayHistogram::Slot(bool negative, int bucket) {
  auto& page = FPages[static_cast<std::size_t>((negative ? Pages : 0) + bucket / PageSize)];
  if (!page) page = std::make_unique<std::uint64_t[]>(PageSize);
  return &page[static_cast<std::size_t>(bucket % PageSize)];
}

void TDelayHistogram::Add(std::int64_t ns) {
  const bool negative = ns < 0;
  // The magnitude of the most negative value too.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  ++*Slot(negative, BucketOf(magnitude));
  FMin = FCount == 0 ? ns : std::min(FMin, ns);
  FMax = FCount == 0 ? ns : std::max(FMax, ns);
  ++FCount;
}

void TDelayHistogram::Take(TDelayHistogram& other) {
  if (other.FCount == 0) return;
  for (std::size_t p = 0; p < FPages.size(); ++p) {
    auto& from = other.FPages[p];
    if (!from) continue;
    auto& into = FPages[p];
    if (!into) into = std::make_unique<std::uint64_t[]>(PageSize);
    for (int b = 0; b < PageSize; ++b) {
      into[static_cast<std::size_t>(b)] += from[static_cast<std::size_t>(b)];
      from[static_cast<std::size_t>(b)] = 0;
    }
  }
  FMin = FCount == 0 ? other.FMin : std::min(FMin, other.FMin);
  FMax = FCount == 0 ? other.FMax : std::max(FMax, other.FMax);
  FCount += other.FCount;
  other.FCount = 0;
}

double TDelayHistogram::AtRank(std::uint64_t rank) const {
  std::uint64_t seen = 0;
  // The most negative first: the negative pages from the far end down.
  for (int b = Buckets - 1; b >= 0; --b) {
    const auto& page = FPages[static_cast<std::size_t>(Pages + b / PageSize)];
    if (!page) {
      b -= b % PageSize;
      continue;
    }
    seen += page[static_cast<std::size_t>(b % PageSize)];
    if (seen >= rank) return -MiddleOf(b);
  }
  for (int b = 0; b < Buckets; ++b) {
    const auto& page = FPages[static_cast<std::size_t>(b / PageSize)];
    if (!page) {
      b += PageSize - 1 - b % PageSize;
      continue;
    }
    seen += page[static_cast<std::size_t>(b % PageSize)];
    if (seen >= rank) return MiddleOf(b);
  }
  return static_cast<double>(FMax);
}

std::optional<TDelayFigures> TDelayHistogram::Figures() const {
  if (FCount == 0) return std::nullopt;
  const auto at = [this](double p) {
    const auto rank = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(FCount))));
    const double ns =
        std::clamp(AtRank(rank), static_cast<double>(FMin), static_cast<double>(FMax));
    return ns / 1e6;
  };
  return TDelayFigures{FCount, static_cast<double>(FMin) / 1e6, at(0.5), at(0.99),
                       static_cast<double>(FMax) / 1e6};
}

}  // namespace quillmere
