// SPDX-License-Identifier: MIT
// The whole numbers of an interval report, compared in one step.
#pragma once

#include <cstdint>
#include <ostream>

#include "Figures.h"

namespace quillmere::test {

struct TCounts {
  std::uint64_t Interval;
  std::uint32_t Ms;
  std::uint64_t Datagrams;

  bool operator==(const TCounts&) const = default;
};

inline TCounts CountsOf(const TIntervalReport& report) {
  return {report.Interval, report.Ms, report.Datagrams};
}

inline std::ostream& operator<<(std::ostream& out, const TCounts& counts) {
  return out << "interval " << counts.Interval << ": " << counts.Datagrams << " datagrams in "
             << counts.Ms << " ms";
}

}  // namespace quillmere::test
