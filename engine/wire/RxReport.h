// SPDX-License-Identifier: MIT
// The receiver's report to a sender: what arrived of that sender's stream.
//
// Sent by a receiver run with reports on, to the source address and port of a sender whose test
// datagrams it counted; read by that sender's own socket. Little-endian, like the test datagram,
// and a fixed size of ReportSize bytes:
//
//   offset width field
//        0     4 magic 'Q' 'M' 'R' 'P'
//        4     4 version word: 0x80000000 | version (2); read as a test datagram's signed
//                length field it is negative, which no test datagram carries (8..1472)
//        8     2 kind: 1 end of an interval, 2 end of the stream (trial)
//       10     2 reserved, zero
//       12     4 epoch: the receiver's number for this stream of this sender
//       16     4 report number within the stream, 1 for the first
//       20     4 interval length in ms: the interval's own; in an end report the receiver's
//                interval (its refresh time; 0 from receivers before this field was set)
//       24     8 highest sequence number seen in the stream
//       32    40 the interval's counts: received, lost, late, duplicates, queue drops (u64 each)
//       72    40 the same counts since the stream began
//      112     8 the cookie that the stream's datagrams carry (the sender's trial)
//      120     8 the receiver's run: a random number drawn when the receiver started, so that
//                a sender sees a receiver that restarted
//
// A reader accepts only this exact size, magic, version, a known kind, zero reserved bytes and
// interval counts that fit within the totals (all but lost, which late arrivals lower again);
// anything else is not a report.
//
// Only established streams whose datagrams carry a cookie get reports, with the latest cookie
// seen, and no more bytes of them than the stream sent (TRxReporter): a sender takes a report
// only when it carries the cookie of its own trial, which an off-path host cannot guess.
//
// A receiver reports each stream it counted in an interval at that interval's end, and once more
// when the stream has been quiet for ReportQuietMs (the end of a trial): datagrams that come
// later than that count as lost in that report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillmere {

inline constexpr std::size_t ReportSize = 128;
inline constexpr std::uint32_t ReportVersion = 2;
inline constexpr std::uint32_t ReportQuietMs = 200;

enum class TReportKind : std::uint16_t { Interval = 1, StreamEnd = 2 };

struct TReportCounts {
  std::uint64_t Received = 0;    // distinct datagrams that arrived (late ones too)
  std::uint64_t Lost = 0;        // numbers skipped that have not arrived (yet)
  std::uint64_t Late = 0;        // arrived after a higher number
  std::uint64_t Duplicates = 0;  // arrived again
  std::uint64_t QueueDrops = 0;  // dropped in the receiver's own socket queue (all senders')

  bool operator==(const TReportCounts&) const = default;
};

struct TRxReport {
  TReportKind Kind = TReportKind::Interval;
  std::uint32_t Epoch = 0;
  std::uint32_t Number = 0;
  std::uint32_t IntervalMs = 0;
  std::uint64_t Highest = 0;
  TReportCounts Interval;
  TReportCounts Total;
  std::uint64_t Cookie = 0;
  std::uint64_t Receiver = 0;

  bool operator==(const TRxReport&) const = default;
};

std::array<std::uint8_t, ReportSize> EncodeReport(const TRxReport& report);

// The report these bytes hold, or none when they are anything else (a test datagram, a short,
// long or altered report, another version).
std::optional<TRxReport> DecodeReport(std::span<const std::uint8_t> bytes);

}  // namespace quillmere
