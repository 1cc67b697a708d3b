// SPDX-License-Identifier: MIT
#include "Figures.h"

#include <algorithm>

#include "sock/SockApi.h"

namespace quillmere {

static_assert(std::atomic<double>::is_always_lock_free, "figures must be whole 64-bit values");

double Mbps(long double bytes, std::uint64_t ms) noexcept {
  const auto micros = static_cast<long double>(std::max<std::uint64_t>(ms, 1)) * 1000.0L;
  return static_cast<double>(bytes * 8.0L / micros);
}

double FramesMbps(double fps, std::int32_t frameSize) noexcept {
  return Mbps(static_cast<long double>(fps) * frameSize, 1000);
}

void TTxTotals::Add(const TIntervalReport& interval) noexcept {
  Ms += interval.Ms;
  Datagrams += interval.Datagrams;
  FrameBytes += interval.FrameBytes;
  PayloadBytes += interval.PayloadBytes;
  Refused += interval.Refused;
  Unreachable += interval.Unreachable;
  if (interval.Unreachable > 0) UnreachableUntilMs = Ms;
  Behind = interval.Behind;
}

double TTxTotals::SentFps() const noexcept {
  return Ms == 0 ? 0.0 : static_cast<double>(Datagrams) * 1000.0 / static_cast<double>(Ms);
}

double TTxTotals::FrameMbps() const noexcept {
  return Ms == 0 ? 0.0 : Mbps(static_cast<long double>(FrameBytes), Ms);
}

bool TTxTotals::NobodyReceived() const noexcept {
  // Two seconds: the kernel's one error a second to a host, and a margin.
  constexpr std::uint64_t QuietMs = 2000;
  const std::uint32_t port = 1u << static_cast<unsigned>(TUnreachable::Port);
  return Unreachable > 0 && UnreachableSeen == port && Ms - UnreachableUntilMs <= QuietMs;
}

double TTxTotals::PayloadMbps() const noexcept {
  return Ms == 0 ? 0.0 : Mbps(static_cast<long double>(PayloadBytes), Ms);
}

void TIntervalCounts::AddAlongside(const TIntervalCounts& other) noexcept {
  Ms = std::max(Ms, other.Ms);
  Datagrams += other.Datagrams;
  FrameBytes += other.FrameBytes;
  PayloadBytes += other.PayloadBytes;
}

TIntervalReport TPublishedFigures::Report() const noexcept {
  for (;;) {
    const std::uint64_t before = FSequence.load();
    TIntervalReport r;
    r.Rate = FRate.load();
    r.Loss = FLoss.load();
    r.Datagrams = FDatagrams.load();
    r.FrameBytes = FFrameBytes.load();
    r.PayloadBytes = FPayloadBytes.load();
    r.Refused = FRefused.load();
    r.Behind = FBehind.load();
    r.Unreachable = FUnreachable.load();
    r.Ms = FMs.load();
    r.Path = FPath.load();
    if (before % 2 == 0 && FSequence.load() == before) {
      r.Interval = before / 2;
      return r;
    }
  }
}

void TPublishedFigures::Publish(const TIntervalCounts& counts, double loss,
                                const TSendCounts& sender) noexcept {
  const std::uint64_t s = FSequence.load();
  FSequence.store(s + 1);
  FRate.store(counts.FrameMbps());
  FLoss.store(loss);
  FDatagrams.store(counts.Datagrams);
  FFrameBytes.store(counts.FrameBytes);
  FPayloadBytes.store(counts.PayloadBytes);
  FRefused.store(sender.Refused);
  FBehind.store(sender.Behind);
  FUnreachable.store(sender.Unreachable);
  FMs.store(counts.Ms);
  FSequence.store(s + 2);
}

void TPublishedFigures::NoteUnreachable(int kind) noexcept {
  if (FUnreachableKind.load(std::memory_order_relaxed) < 0) FUnreachableKind.store(kind);
  FUnreachableSeen.fetch_or(1u << (static_cast<unsigned>(kind) % UnreachableKinds));
}

void TPublishedFigures::NoteRefusal(int error) noexcept {
  if (FRefusalError.load(std::memory_order_relaxed) == 0) FRefusalError.store(error);
}

}  // namespace quillmere
