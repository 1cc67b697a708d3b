// SPDX-License-Identifier: MIT
#include "WallClock.h"

#include <sys/timex.h>

#include <fstream>
#include <string>

namespace quillmere {

TClockState ReadClockState() {
  timex tx{};
  const int state = adjtimex(&tx);
  TClockState clock;
  if (state == -1) {
    clock.ErrorSeconds = 16;
    return clock;
  }
  clock.Synchronised = state != TIME_ERROR && (tx.status & STA_UNSYNC) == 0;
  clock.ErrorSeconds = static_cast<double>(clock.Synchronised ? tx.esterror : tx.maxerror) * 1e-6;
  clock.TaiOffset = tx.tai;
  return clock;
}

TStampScale WallScaleOfThisHost() {
  return TaiOffsetOfThisHost() > 0 ? TStampScale::Tai : TStampScale::Utc;
}

std::int32_t TaiOffsetOfThisHost() {
  const std::int32_t offset = ReadClockState().TaiOffset;
  return offset > 0 ? offset : 0;
}

std::uint32_t HostTagOf(const char* bootId, std::size_t length) {
  if (length == 0) return 0;
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(bootId[i]);
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

std::uint32_t HostTagOfThisHost() {
  static const std::uint32_t tag = [] {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return HostTagOf(id.data(), id.size());
  }();
  return tag;
}

}  // namespace quillmere
