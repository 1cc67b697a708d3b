// SPDX-License-Identifier: MIT
// The Session-Sender's account of one session: what it sent, the replies, and the figures of
// each interval and of the whole run.
//
// Round trip: (T4 - T1) - (T3 - T2), the reflector's residence left out. One-way delays
// (T2 - T1, T4 - T3) only for replies whose clocks compare. IPDV (RFC 3393) between replies to
// consecutive packets, as its mean absolute value; jitter as RFC 3550's running estimate over
// the round trips in arrival order.
//
// A packet is lost when no reply came within the wait (RFC 7680's threshold): the interval in
// which its wait ends counts it, so that an interval's loss neither waits for the run's end nor
// takes a reordered reply for a lost one; a reply after that is late, and the packet stays lost.
// The run's end counts every packet still unanswered. Loss by direction needs a stateful
// reflector, whose own numbers count what reached it (known as soon as one of them differs from
// the sender's): a packet after the reflector's newest number that never came back is taken as
// lost on the way there. A copy that a path made on the way there is answered with a number of
// its own by a reflector that counts every arrival, which would pass for a packet and hide one
// lost forward as lost backward: two replies to one packet with two numbers count that copy out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "stamp/DelaySet.h"
#include "stamp/StampTlv.h"

namespace quillmere::stamp {

struct TReply {
  std::uint32_t SenderSequence = 0;
  std::uint32_t ReflectorSequence = 0;
  std::int64_t T1 = 0, T2 = 0, T3 = 0, T4 = 0;  // ns of CLOCK_REALTIME (the reflector's: T2, T3)
  bool ClocksCompare = false;                   // one-way delays mean something
  // The reflector's Class of Service TLV; none: not asked, or the reflector did not answer it.
  std::optional<TClassOfService> ClassOfService;
  int ArrivalTos = -1;  // the reply's TOS byte as it arrived, -1 unknown
};

enum class TReplyKind { Fresh, Reordered, Duplicate, Late, Unknown };

// With a DSCP asked of the reflector (the Class of Service TLV): what became of it.
struct TClassFigures {
  std::uint8_t Asked = 0;
  std::uint64_t Reported = 0;          // replies with the reflector's report of what it received
  std::uint64_t RemarkedForward = 0;   // of those, the packet reached it with another DSCP
  std::uint64_t Kept = 0;              // of those, the reflector would not mark its reply so (RP 1)
  std::uint64_t RemarkedBackward = 0;  // of those, the reply came back with another DSCP
  std::optional<std::uint8_t> AtReflector;  // the newest report's DSCP2
  std::optional<std::uint8_t> Back;         // the newest reply's DSCP as it arrived
};

struct TSessionFigures {
  std::uint64_t Sent = 0;
  std::uint64_t Received = 0;  // replies within the wait, each packet once
  std::uint64_t Duplicates = 0;
  std::uint64_t Reordered = 0;  // replies to a packet older than one already answered
  std::uint64_t Late = 0;       // replies after their packet's wait (counted lost)
  std::uint64_t Lost = 0;
  std::optional<std::uint64_t> LostForward, LostBackward;  // none: the reflector is stateless
  std::optional<TDelaySummary> Rtt, Forward, Backward;
  std::optional<double> IpdvMs, JitterMs;
  std::optional<TClassFigures> Class;  // none: no DSCP asked
};

class TSessionBook {
 public:
  // stateful: the reflector is known to number its own replies; waitNs: how long a reply may
  // take; dscp: the DSCP the packets ask the reflector for (the Class of Service TLV).
  TSessionBook(bool stateful, std::int64_t waitNs, std::optional<std::uint8_t> dscp = {});

  // Counts the next packet, sent at monoNs (CLOCK_MONOTONIC); returns its sequence number.
  std::uint32_t Sent(std::int64_t monoNs);
  // Takes a reply that arrived at monoNs.
  TReplyKind Reply(const TReply& reply, std::int64_t monoNs);
  // Packets neither answered nor lost yet.
  std::uint64_t Unanswered() const { return FSent - FUnique - FLost; }

  // The figures since the last call, which starts the next interval: packets whose wait ended
  // by monoNs are lost, and with final every packet unanswered.
  TSessionFigures TakeInterval(std::int64_t monoNs, bool final);
  // The whole run, every packet sent counting.
  TSessionFigures Total() const;

  // Packets whose replies are told apart: a reply to an older one is late. The wait keeps fewer
  // than this many packets pending at any rate (100,000 a second for 1 s).
  static constexpr std::uint64_t Window = 1u << 18;

 private:
  struct TCounts {
    std::uint64_t Sent = 0, Received = 0, Duplicates = 0, Reordered = 0, Late = 0;
    TDelaySet Rtt, Forward, Backward;
    double IpdvSum = 0;
    std::uint64_t IpdvCount = 0;
    std::optional<TClassFigures> Class;
    void Clear();
  };
  struct TLoss {
    std::uint64_t All = 0, Forward = 0;
  };

  void Expire(std::int64_t monoNs);
  void Due();  // the oldest pending packet's wait has ended
  bool Seen(std::uint64_t index) const;
  void Mark(std::uint64_t index, std::uint32_t reflectorNumber);
  void Evidence(std::uint64_t index, std::uint32_t reflectorNumber);
  void Answered(const TReply& r, std::uint64_t index);
  void CountClass(const TReply& r);
  TLoss Loss(bool all) const;  // all: every packet unanswered counts
  TSessionFigures Figures(const TCounts& counts, const TLoss& loss) const;

  bool FStateful;
  std::int64_t FWaitNs;
  std::uint64_t FSent = 0;
  std::uint64_t FUnique = 0;  // packets answered within their wait
  std::uint64_t FDue = 0;     // packets whose wait has ended: answered or lost
  std::uint64_t FLost = 0;
  std::deque<std::int64_t> FPendingSends;  // send times of packets FDue..FSent-1
  std::vector<std::uint64_t> FSeen;        // bits of the packets answered, by index % Window
  std::vector<std::uint32_t> FNumbers;     // the reflector's number in each first reply
  std::optional<std::uint64_t> FTop;       // the newest packet answered
  // The reflector's highest number, the newest packet known to have reached it by then, and
  // the copies made on the way there that it numbered.
  std::optional<std::uint32_t> FMaxReflector;
  std::uint64_t FAtMaxReflector = 0, FForwardCopies = 0;
  std::optional<std::uint64_t> FLastIndex;  // the last reply's packet and round trip
  double FLastRtt = 0;
  std::optional<double> FJitter;
  std::optional<std::uint8_t> FDscp;
  TCounts FTotal, FInterval;
  TLoss FReported;
};

}  // namespace quillmere::stamp
