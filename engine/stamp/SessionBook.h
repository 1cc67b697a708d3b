// SPDX-License-Identifier: MIT
// The Session-Sender's account of one session: what it sent, the replies, and the figures of
// each interval and of the whole run.
//
// Round trip: (T4 - T1) - (T3 - T2), the reflector's residence left out. One-way delays
// (T2 - T1, T4 - T3) only for replies whose clocks compare. IPDV (RFC 3393) between replies to
// consecutive packets, as its mean absolute value; jitter as RFC 3550's running estimate over
// the round trips in arrival order. Loss by direction needs a stateful reflector, whose own
// numbers count what reached it: known as soon as one of them differs from the sender's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stamp/DelaySet.h"

namespace quillmere::stamp {

struct TReply {
  std::uint32_t SenderSequence = 0;
  std::uint32_t ReflectorSequence = 0;
  std::int64_t T1 = 0, T2 = 0, T3 = 0, T4 = 0;  // ns of CLOCK_REALTIME (the reflector's: T2, T3)
  bool ClocksCompare = false;                   // one-way delays mean something
};

enum class TReplyKind { Fresh, Reordered, Duplicate, Unknown };

struct TSessionFigures {
  std::uint64_t Sent = 0;
  std::uint64_t Received = 0;  // replies, each packet once
  std::uint64_t Duplicates = 0;
  std::uint64_t Reordered = 0;  // replies to a packet older than one already answered
  std::uint64_t Lost = 0;
  std::optional<std::uint64_t> LostForward, LostBackward;  // none: the reflector is stateless
  std::optional<TDelaySummary> Rtt, Forward, Backward;
  std::optional<double> IpdvMs, JitterMs;
};

class TSessionBook {
 public:
  // stateful: the reflector is known to number its own replies.
  explicit TSessionBook(bool stateful) : FStateful(stateful), FSeen(SeenWindow / 64, 0) {}

  // Counts the next packet; returns its sequence number.
  std::uint32_t Sent();
  TReplyKind Reply(const TReply& reply);
  std::uint64_t Unanswered() const { return FSent - FUnique; }

  // The figures since the last call, which starts the next interval. Loss counts only packets
  // up to the newest answered one (the rest may still be on their way) unless final is true.
  TSessionFigures TakeInterval(bool final);
  // The whole run, every packet sent counting.
  TSessionFigures Total() const;

 private:
  static constexpr std::uint64_t SeenWindow = 1u << 16;
  struct TCounts {
    std::uint64_t Sent = 0, Received = 0, Duplicates = 0, Reordered = 0;
    TDelaySet Rtt, Forward, Backward;
    double IpdvSum = 0;
    std::uint64_t IpdvCount = 0;
    void Clear();
  };
  struct TLoss {
    std::uint64_t All = 0, Forward = 0, Backward = 0;
  };

  bool MarkSeen(std::uint64_t index);  // false when it was seen already
  TLoss Loss(bool final) const;
  TSessionFigures Figures(const TCounts& counts, const TLoss& loss) const;

  bool FStateful;
  std::uint64_t FSent = 0;
  std::uint64_t FUnique = 0;
  std::optional<std::uint64_t> FTop;  // the newest packet answered
  std::uint64_t FSeenTop = 0;
  std::vector<std::uint64_t> FSeen;  // bits of the packets answered, SeenWindow below FSeenTop
  std::uint32_t FMaxReflector = 0;   // the reflector's highest number, and its packet
  std::uint64_t FAtMaxReflector = 0;
  std::optional<std::uint64_t> FLastIndex;  // the last reply's packet and round trip
  double FLastRtt = 0;
  std::optional<double> FJitter;
  TCounts FTotal, FInterval;
  TLoss FReported;
};

}  // namespace quillmere::stamp
