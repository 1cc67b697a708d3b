// SPDX-License-Identifier: MIT
// The receiver's figures of one interval and of the whole run, as the worker publishes them.
//
// TPublishedRxFigures is written by the receive worker's thread once per interval (and once at
// the end of the run) and read from any thread: each read is a whole copy taken under a lock,
// so a reader never sees two intervals mixed. Readers that look once per interval, as the
// window, the command line and a metrics exporter do, never hold the worker up for long.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Figures.h"
#include "rx/SenderStream.h"
#include "sock/SockAddress.h"
#include "wire/Frame.h"

namespace quillmere {

struct TSenderFigures {
  std::string From;             // "a.b.c.d:port" or "[fd00::1]:port"
  TStreamCounts Counts;         // of the interval (in a summary: since the stream began)
  std::uint64_t LostTotal = 0;  // skipped and never filled, since the stream began
  std::optional<double> JitterMs;
  TSockAddress Address;             // the source that From names
  bool Established = false;         // sent in order over more than one interval (TSenderTable)
  TStreamCounts Total{};            // since the stream began
  std::optional<TSenderSpan> Span;  // in a summary: when it was heard
  // One-way delay of its wall-clock stamps (of the interval; in a summary: of the run), where
  // this host can compare them; else why not.
  std::optional<TDelayFigures> Delay = std::nullopt;
  TDelayBlock DelayBlock = TDelayBlock::None;
};

// The senders a receive thread remembers at once (TSenderTable).
inline constexpr std::size_t MaxSenders = 1024;
// Streams whose one-way delays a table keeps: a histogram pair can grow to 256 KiB, and forged
// stamps from every source of a full table would otherwise take 256 MiB.
inline constexpr std::size_t MaxDelayedSenders = 64;

// Senders that the receiver forgot to make room for new ones, and their datagrams.
struct TForgotten {
  std::uint64_t Senders = 0;
  std::uint64_t Datagrams = 0;  // of an interval: that interval's; of a run: all of theirs
};

// The interval's counts, every datagram at its own received length (FrameBytes: + 46 each).
struct TRxInterval : TIntervalCounts {
  std::uint64_t Interval = 0;     // intervals completed so far (0: none yet)
  double Loss = 100.0;            // percent of the expected numbers that did not arrive
  std::optional<double> LinkPct;  // WireMbps of the receiving interface's speed, when it has one
  std::uint64_t QueueDrops = 0;   // datagrams this host's socket queue dropped in the interval
  // Datagrams whose length field is not their length (or that are too short to carry one).
  std::uint64_t Malformed = 0;
  std::vector<TSenderFigures> Senders;  // those heard from in the interval
  TForgotten Forgotten;                 // forgotten in the interval
  std::vector<std::string> Dropped;     // the established senders among them
  // A sender (a numbered datagram) has been heard since the run began: before that the loss
  // says nothing (the window's 100 all the same).
  bool Heard = false;

  // Mb/s of frames plus preamble, delimiter and inter-frame gap.
  double WireMbps() const noexcept {
    return Mbps(
        static_cast<long double>(FrameBytes) + static_cast<long double>(Datagrams) * WireOverhead,
        Ms);
  }
};

struct TRxSummary {
  bool Final = false;  // false until the run has ended
  std::uint64_t Ms = 0;
  std::uint64_t Datagrams = 0;
  std::uint64_t QueueDrops = 0;
  std::uint64_t Malformed = 0;
  std::vector<TSenderFigures> Senders;  // every remembered stream, counts since it began
  TForgotten Forgotten;                 // over the whole run
};

// The senders' counts added up.
TStreamCounts SumOf(const std::vector<TSenderFigures>& senders);

// One answer for a stream or for the whole run: how much was lost of what was expected, and the
// average rates over the span in which it was heard, each datagram's frame counted with its
// own family's headers (wire/Frame.h).
struct TRunAnswer {
  std::uint64_t Lost = 0;      // skipped and never filled
  std::uint64_t Expected = 0;  // numbers the streams advanced over
  std::uint64_t FirstNs = 0, LastNs = 0;
  std::uint64_t Datagrams = 0;     // arrivals after the first of the span
  std::uint64_t PayloadBytes = 0;  // theirs
  std::uint64_t FrameBytes = 0;    // theirs, with the headers of each one's family
  bool Heard = false;              // a span: someone was heard
  // The arrival that opened the span, which counts for no rate, and its bytes.
  std::uint64_t FirstPayload = 0, FirstFrame = 0;
  // The stamped streams' jitter, each weighted by the datagrams it received.
  double JitterWeighted = 0.0;
  std::uint64_t JitterWeight = 0;

  // Percent of the expected numbers lost; none where nothing was expected.
  std::optional<double> LossPct() const;
  // Mb/s of the arrivals after the first over the span: none for a span without length.
  std::optional<double> FrameMbps() const;
  std::optional<double> PayloadMbps() const;
  // The jitter of the stamped streams (RFC 3550), their mean by datagrams received; none where
  // no stream was stamped.
  std::optional<double> JitterMs() const;
};

TRunAnswer AnswerOf(const TSenderFigures& sender);
// The run's: from the earliest first arrival to the latest last one.
TRunAnswer AnswerOf(const std::vector<TSenderFigures>& senders);

// The figures of the window's kind in an interval's report.
TIntervalReport EverydayFigures(const TRxInterval& r);

class TPublishedRxFigures {
 public:
  TRxInterval Report() const;
  TRxSummary Summary() const;
  // Worker thread only.
  void Publish(TRxInterval report);
  void PublishSummary(TRxSummary summary);

 private:
  mutable std::mutex FLock;
  TRxInterval FReport;  // guarded by FLock
  TRxSummary FSummary;  // guarded by FLock
};

}  // namespace quillmere
