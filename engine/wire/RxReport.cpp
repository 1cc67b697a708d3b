// SPDX-License-Identifier: MIT
#include "wire/RxReport.h"

#include "wire/Datagram.h"

namespace quillmere {
namespace {

constexpr std::uint8_t Magic[4] = {'Q', 'M', 'R', 'P'};
constexpr std::uint32_t VersionWord = 0x80000000u | ReportVersion;
constexpr std::size_t IntervalAt = 32;
constexpr std::size_t TotalAt = 72;
constexpr std::size_t CookieAt = 112;
constexpr std::size_t ReceiverAt = 120;

void StoreCounts(std::uint8_t* at, const TReportCounts& c) {
  const std::uint64_t values[] = {c.Received, c.Lost, c.Late, c.Duplicates, c.QueueDrops};
  for (std::uint64_t v : values) {
    StoreLE64(at, v);
    at += 8;
  }
}

TReportCounts LoadCounts(const std::uint8_t* at) {
  return {LoadLE64(at), LoadLE64(at + 8), LoadLE64(at + 16), LoadLE64(at + 24), LoadLE64(at + 32)};
}

// Lost is left out: a late arrival fills a number that an earlier interval counted as lost.
bool WithinTotals(const TReportCounts& part, const TReportCounts& whole) {
  return part.Received <= whole.Received && part.Late <= whole.Late &&
         part.Duplicates <= whole.Duplicates && part.QueueDrops <= whole.QueueDrops;
}

}  // namespace

std::array<std::uint8_t, ReportSize> EncodeReport(const TRxReport& report) {
  std::array<std::uint8_t, ReportSize> bytes{};
  std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < sizeof Magic; ++i) p[i] = Magic[i];
  StoreLE32(p + 4, VersionWord);
  const auto kind = static_cast<std::uint16_t>(report.Kind);
  p[8] = static_cast<std::uint8_t>(kind);
  p[9] = static_cast<std::uint8_t>(kind >> 8);
  StoreLE32(p + 12, report.Epoch);
  StoreLE32(p + 16, report.Number);
  StoreLE32(p + 20, report.IntervalMs);
  StoreLE64(p + 24, report.Highest);
  StoreCounts(p + IntervalAt, report.Interval);
  StoreCounts(p + TotalAt, report.Total);
  StoreLE64(p + CookieAt, report.Cookie);
  StoreLE64(p + ReceiverAt, report.Receiver);
  return bytes;
}

std::optional<TRxReport> DecodeReport(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != ReportSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < sizeof Magic; ++i) {
    if (p[i] != Magic[i]) return std::nullopt;
  }
  if (LoadLE32(p + 4) != VersionWord || p[10] != 0 || p[11] != 0) return std::nullopt;
  const std::uint16_t kind = static_cast<std::uint16_t>(p[8] | p[9] << 8);
  if (kind != static_cast<std::uint16_t>(TReportKind::Interval) &&
      kind != static_cast<std::uint16_t>(TReportKind::StreamEnd)) {
    return std::nullopt;
  }
  TRxReport r;
  r.Kind = static_cast<TReportKind>(kind);
  r.Epoch = LoadLE32(p + 12);
  r.Number = LoadLE32(p + 16);
  r.IntervalMs = LoadLE32(p + 20);
  r.Highest = LoadLE64(p + 24);
  r.Interval = LoadCounts(p + IntervalAt);
  r.Total = LoadCounts(p + TotalAt);
  r.Cookie = LoadLE64(p + CookieAt);
  r.Receiver = LoadLE64(p + ReceiverAt);
  if (r.Number == 0 || !WithinTotals(r.Interval, r.Total)) return std::nullopt;
  return r;
}

}  // namespace quillmere
