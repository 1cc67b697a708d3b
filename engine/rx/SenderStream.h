// SPDX-License-Identifier: MIT
// The accounting of one sender's numbered datagrams: received, lost, late, duplicates, restarts,
// the interarrival jitter of its send stamps, and the one-way delay of its wall-clock stamps.
//
// Pure: no clock, no socket. Used by the receive worker's thread only.
//
// Reading an arrival's 32-bit number against the highest so far (h, extended to 64 bits):
// - above h (as 32-bit numbers): a forward jump, however large; the numbers between are lost;
// - below h by less than WrapWindow, with the highest near 4294967295: the numbering wrapped and
//   goes on (a forward jump); a number just above h32 while h is past a wrap is a late one from
//   before the wrap;
// - below h: late (its first arrival) or a duplicate, as remembered for the RememberedNumbers
//   below h; an older number counts as a duplicate, since it cannot be told apart;
// - more than RestartDistance below h and directly followed by its successor: the sender
//   restarted its numbering; a new epoch begins at the first of the two (RFC 3550 A.1).
// Every sender numbers from 1: a stream told to count its head (CountHead) takes an epoch's
// first arrival n of 2..RestartDistance as the n - 1 numbers before it lost; a higher one is a
// receiver that started late. A closing datagram (End) says the last number the sender took:
// those above h up to it were lost (its tail), and the stream has ended until it goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "rx/DelayHistogram.h"

namespace quillmere {

// Why a stream's stamps give no one-way delay (the last reason seen).
enum class TDelayBlock {
  None,       // they do, or it sends none
  Monotonic,  // its stamps are of its host's monotonic clock
  OtherHost,  // wall-clock stamps of another host, and the clocks are not said to be synchronised
  NoTai,      // TAI stamps of another host, and this host does not keep the TAI offset
  TooMany,    // the receive thread keeps the delays of MaxDelayedSenders streams already
};

// The IP header fields that a sender's datagrams arrived with, as sets of values.
struct TFieldsSeen {
  std::uint64_t Dscp = 0;               // bit n: DSCP n (0..63)
  std::uint8_t Ecn = 0;                 // bit n: ECN n (0..3)
  std::uint64_t Ttl[4] = {0, 0, 0, 0};  // bit n of word n / 64: TTL n (0..255)

  void Note(int tos, int ttl);  // -1: the field was not read
  bool Any() const { return Dscp != 0 || Ecn != 0 || (Ttl[0] | Ttl[1] | Ttl[2] | Ttl[3]) != 0; }
  TFieldsSeen& operator|=(const TFieldsSeen& other);
};

// The counts of an interval, or of everything since the stream began.
struct TStreamCounts {
  std::uint64_t Datagrams = 0;   // every arrival, duplicates too
  std::uint64_t Received = 0;    // first arrivals of a number (late ones included)
  std::uint64_t Lost = 0;        // numbers skipped by forward jumps
  std::uint64_t Late = 0;        // first arrivals below the highest number seen before them
  std::uint64_t Duplicates = 0;  // arrivals of a number that had arrived before
  std::uint64_t Restarts = 0;    // new epochs of the numbering
  std::uint64_t Expected = 0;    // how far the highest number advanced (first arrival: 1)
  std::uint64_t Malformed = 0;   // arrivals whose length field is not their length (or absent)
  std::uint64_t Remarked = 0;    // arrivals whose DSCP is not the one expected (when one is)
  std::uint64_t Ends = 0;        // closing datagrams: the sender said it ended (not arrivals)
  TFieldsSeen Fields = {};       // the DSCP, ECN and TTL values of its arrivals (when read)

  TStreamCounts& operator+=(const TStreamCounts& other);

  // Expected numbers that did not arrive, per the interval rule: never below zero.
  std::uint64_t Missing() const { return Expected > Received ? Expected - Received : 0; }
};

// When a stream was heard and what it carried. Its average rate is that of the arrivals after
// the first over Last - First: the first one marks the span's start.
struct TSenderSpan {
  std::uint64_t FirstNs = 0;  // of the receiver's clock since its run began
  std::uint64_t LastNs = 0;
  std::uint64_t Datagrams = 0;     // every arrival
  std::uint64_t PayloadBytes = 0;  // their UDP payload
  std::uint64_t FirstPayloadBytes = 0;
};

inline constexpr std::uint64_t RememberedNumbers = 1u << 17;
inline constexpr std::uint32_t RestartDistance = 100;
inline constexpr std::uint32_t WrapWindow = 1u << 24;

class TSenderStream {
 public:
  TSenderStream();
  ~TSenderStream();
  TSenderStream(TSenderStream&&) noexcept;
  TSenderStream& operator=(TSenderStream&&) noexcept;

  // Numbers below a low first arrival of an epoch count as lost (the command line's rule; the
  // window's takes the first arrival for the start). Before the first arrival.
  void CountHead() { FCountHead = true; }
  // One arrival numbered `sequence`.
  void Arrive(std::uint32_t sequence);
  // The sender's closing datagram: it ended at number `last`. Counts as no arrival.
  void End(std::uint32_t last);
  // The datagram just counted by Arrive has no length field or one that is not its length.
  void CountMalformed() { Count(&TStreamCounts::Malformed); }
  // The TOS byte and TTL (-1: not read) of the datagram just counted by Arrive; with an
  // expected DSCP (0..63; -1: none), one of another DSCP counts as remarked.
  void NoteFields(int tos, int ttl, int expectedDscp);
  // The arrival of a datagram of this payload at this time (ns since the run began, never
  // falling).
  void Heard(std::uint64_t ns, std::size_t payloadBytes);
  // The send stamp (ns of the sender's clock) and the arrival time (ns of this host's clock) of
  // the datagram just counted by Arrive.
  void Stamp(std::uint64_t sentNs, std::uint64_t arrivedNs);
  // The one-way delay of the datagram just counted by Arrive: its arrival minus its send stamp,
  // both of one wall clock.
  void Delay(std::int64_t ns);
  void BlockDelay(TDelayBlock why) { FDelayBlock = why; }

  // A number held back to see whether its successor follows (a possible restart) is counted as
  // what it is now; at the end of a run.
  bool Settle();  // true when a number was held back

  // The interval's counts, then zero for the next interval.
  TStreamCounts TakeInterval();

  const TStreamCounts& Interval() const { return FInterval; }
  const TStreamCounts& Total() const { return FTotal; }
  // Skipped numbers not filled later by a late arrival: exact at every moment, never negative.
  std::uint64_t LostTotal() const { return FLostTotal; }
  // The last number of a sender that said it ended and has not gone on since; none otherwise.
  std::optional<std::uint32_t> EndedAt() const { return FEndedAt; }
  // When it was heard; none before its first arrival.
  std::optional<TSenderSpan> Span() const;
  // RFC 3550 6.4.1 interarrival jitter in ms, once two stamped datagrams have arrived.
  std::optional<double> JitterMs() const;
  // The interval's delays, then none for the next interval (they count in the run's).
  std::optional<TDelayFigures> TakeIntervalDelay();
  // Those of the intervals taken so far.
  std::optional<TDelayFigures> TotalDelay() const;
  TDelayBlock DelayBlock() const { return FDelayBlock; }
  bool KeepsDelays() const { return FDelays != nullptr; }

 private:
  void Count(std::uint64_t TStreamCounts::*field, std::uint64_t n = 1);
  // Whether a number lies above the highest, wrap included.
  bool Ahead(std::uint32_t sequence) const;
  void StartEpoch(std::uint32_t first, std::uint64_t arrivals);
  void Forward(std::uint64_t distance);
  void Skip(std::uint64_t count);  // numbers above the highest that did not arrive
  void Behind(std::uint64_t distance);
  bool Seen(std::uint64_t number) const;
  void Mark(std::uint64_t number);
  // Sets or clears the bits of `count` (at most RememberedNumbers) numbers from `first` on.
  void MarkRange(std::uint64_t first, std::uint64_t count, bool seen);
  void Remember();  // materialises the remembered numbers before the first gap

  bool FStarted = false;
  std::uint64_t FHighest = 0;  // extended highest number of the epoch
  std::uint64_t FEpochFirst = 0;
  // The lowest number the epoch's loss counts: its first arrival, or 1 where the numbers below
  // that were counted lost.
  std::uint64_t FCountedFrom = 0;
  bool FCountHead = false;
  std::optional<std::uint32_t> FEndedAt;
  std::optional<std::uint32_t>
      FPending;  // a number far below the highest, waiting for its successor
  // Bit per number below and at the highest, by number modulo RememberedNumbers. Null while the
  // epoch has no gap: then exactly the numbers from the epoch's first to the highest arrived.
  std::unique_ptr<std::uint64_t[]> FSeen;
  TStreamCounts FInterval;
  TStreamCounts FTotal;
  std::uint64_t FLostTotal = 0;
  bool FHeard = false;
  TSenderSpan FSpan;
  bool FHasTransit = false;
  std::uint64_t FTransit = 0;  // arrival - send of the last stamped datagram, modulo 2^64
  double FJitterNs = 0.0;
  bool FHasJitter = false;
  // Made at the first delay: a stream without them costs nothing.
  std::unique_ptr<TDelayHistogram> FDelays;     // of the interval
  std::unique_ptr<TDelayHistogram> FRunDelays;  // of the intervals before
  TDelayBlock FDelayBlock = TDelayBlock::None;
};

}  // namespace quillmere
