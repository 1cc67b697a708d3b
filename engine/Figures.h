// SPDX-License-Identifier: MIT
// What a worker publishes at the end of each measurement interval.
//
// An interval is its exact counts (TIntervalCounts); every rate shown anywhere is worked out
// from them by Mbps(). Sums over streams or senders add the counts, never the rates.
//
// TPublishedFigures is written by the worker's thread only, read from any thread. Every value
// is one whole atomic, so a reader never sees a mixture of an old and a new value. Report()
// also gives a consistent set of one interval (a sequence count around the writes, retried
// while a write is under way).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace quillmere {

// Mb/s of `bytes` in `ms` milliseconds: bits per microsecond, in extended precision. The one
// place where a count becomes a rate. An interval cut short within its first millisecond is
// measured as one.
double Mbps(long double bytes, std::uint64_t ms) noexcept;

// Mb/s of whole frames of frameSize bytes at fps frames per second.
double FramesMbps(double fps, std::int32_t frameSize) noexcept;

// The counts of one interval; of several streams' intervals at once, the longest one's ms.
struct TIntervalCounts {
  std::uint32_t Ms = 0;            // measured length of the interval
  std::uint64_t Datagrams = 0;     // datagrams counted in it
  std::uint64_t FrameBytes = 0;    // each datagram as a whole Ethernet frame: payload + 46
  std::uint64_t PayloadBytes = 0;  // UDP payload

  double FrameMbps() const noexcept { return Mbps(static_cast<long double>(FrameBytes), Ms); }
  double PayloadMbps() const noexcept { return Mbps(static_cast<long double>(PayloadBytes), Ms); }
  // Adds another stream's counts of the same time: the longer ms is kept.
  void AddAlongside(const TIntervalCounts& other) noexcept;
};

// What only a sender counts in an interval.
struct TSendCounts {
  std::uint64_t Refused = 0;
  std::uint64_t Behind = 0;
  std::uint64_t Unreachable = 0;
};

// How a transmitter hands its datagrams to the kernel: one call each, several in one call
// (sendmmsg), or several as one buffer that the kernel or the device cuts (UDP_SEGMENT).
enum class TSendPath { Single, Batch, Gso };

struct TIntervalReport : TIntervalCounts {
  std::uint64_t Interval = 0;     // intervals completed so far (0: none yet)
  std::uint64_t Refused = 0;      // datagrams the socket refused in the last interval (sender)
  std::uint64_t Behind = 0;       // datagrams due and not yet sent at the interval's end (sender)
  std::uint64_t Unreachable = 0;  // ICMP errors that came back in the interval (sender)
  double Rate = 0.0;              // FrameMbps(), as the window shows it (GetRate)
  double Loss = 100.0;            // percent lost in the last interval (receiver only)
  TSendPath Path = TSendPath::Single;  // the path that sent (sender), as it stands now
};

// What a transmitter's intervals add up to: the run's totals and its average rates.
struct TTxTotals {
  std::uint64_t Ms = 0;
  std::uint64_t Datagrams = 0;  // the kernel took
  std::uint64_t FrameBytes = 0;
  std::uint64_t PayloadBytes = 0;
  std::uint64_t Refused = 0;
  std::uint64_t Unreachable = 0;
  std::uint64_t Behind = 0;              // at the last interval's end
  std::int32_t AskedFps = 0;             // the rate asked; 0: as fast as the socket takes them
  TSendPath Path = TSendPath::Single;    // the send path at the end
  std::uint32_t UnreachableSeen = 0;     // the kinds of ICMP errors that came, as UnreachableSeen()
  std::uint64_t UnreachableUntilMs = 0;  // the end of the last interval with an ICMP error

  // Adds one completed interval (of all the run's streams at once).
  void Add(const TIntervalReport& interval) noexcept;
  // Nobody received the run: every ICMP error that came back said port unreachable, and they
  // came on to its end (a receiver that starts during the run stops them; the kernel sends one
  // a second to a host at least).
  bool NobodyReceived() const noexcept;
  double SentFps() const noexcept;
  double FrameMbps() const noexcept;
  // UDP payload alone: what iperf3 calls bandwidth.
  double PayloadMbps() const noexcept;
};

// One direction of a run whose two ends are both known (a run with the agent): the datagrams
// that the sender's socket took and the distinct numbers that the receiver got. What did not
// arrive is lost, before the first arrival and after the last as much as between them.
struct TBothEnds {
  std::uint64_t Sent = 0;
  std::uint64_t Received = 0;

  std::uint64_t Lost() const noexcept { return Sent > Received ? Sent - Received : 0; }
  // None when nothing was sent.
  std::optional<double> LossPct() const noexcept {
    if (Sent == 0) return std::nullopt;
    return static_cast<double>(Lost()) * 100.0 / static_cast<double>(Sent);
  }
};

class TPublishedFigures {
 public:
  explicit TPublishedFigures(double initialLoss) : FLoss(initialLoss) {}

  double Rate() const noexcept { return FRate.load(); }
  double Loss() const noexcept { return FLoss.load(); }
  std::uint64_t Intervals() const noexcept { return FSequence.load() / 2; }
  TIntervalReport Report() const noexcept;

  // Worker thread only. The rate (the counts' FrameMbps) is stored before the loss.
  void Publish(const TIntervalCounts& counts, double loss, const TSendCounts& sender = {}) noexcept;

  // The reason (errno) of the run's first refused send, 0 while none was refused.
  int RefusalError() const noexcept { return FRefusalError.load(); }
  // Worker thread only: keeps the first reason given.
  void NoteRefusal(int error) noexcept;
  // The kind (TUnreachable) of the run's first ICMP errors, -1 while none came back.
  int UnreachableKind() const noexcept { return FUnreachableKind.load(); }
  // Every kind that came back in the run, as bits: 1 << kind.
  std::uint32_t UnreachableSeen() const noexcept { return FUnreachableSeen.load(); }
  // Worker thread only: keeps the first kind given, and that the kind came.
  void NoteUnreachable(int kind) noexcept;
  // Worker thread only: the send path from now on.
  void NoteSendPath(TSendPath path) noexcept { FPath.store(path); }

 private:
  std::atomic<std::uint64_t> FSequence{0};  // odd while a publication is under way
  std::atomic<double> FRate{0.0};
  std::atomic<double> FLoss;
  std::atomic<std::uint64_t> FDatagrams{0};
  std::atomic<std::uint64_t> FFrameBytes{0};
  std::atomic<std::uint64_t> FPayloadBytes{0};
  std::atomic<std::uint64_t> FRefused{0};
  std::atomic<std::uint64_t> FBehind{0};
  std::atomic<std::uint64_t> FUnreachable{0};
  std::atomic<int> FRefusalError{0};
  std::atomic<int> FUnreachableKind{-1};
  std::atomic<std::uint32_t> FUnreachableSeen{0};
  std::atomic<TSendPath> FPath{TSendPath::Single};
  std::atomic<std::uint32_t> FMs{0};
};

}  // namespace quillmere
