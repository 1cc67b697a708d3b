// SPDX-License-Identifier: MIT
// The receiver's senders: one TSenderStream per source address and port, and the interval's
// combined loss over them.
//
// The table remembers at most MaxSenders streams. A stream is established once it has sent
// EstablishedInOrder datagrams in order (each one 1..InOrderGap above the highest before it) and is
// heard in a later interval than its first datagram; a flood of sources seen once or twice
// never is. A datagram from a new source when the table is full forgets the stream heard from
// least recently among those not established, and only when every stream is established the
// least recent of them: a cheap flood from many source ports cannot erase a real sender. Each
// step is O(1). What was forgotten is counted. Used by the receive worker's thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rx/RxFigures.h"
#include "rx/SenderStream.h"

namespace quillmere {

inline constexpr std::size_t MaxSenders = 1024;
inline constexpr std::uint32_t EstablishedInOrder = 3;  // after the first datagram
inline constexpr std::uint64_t InOrderGap = 100;

// The loss of the interval over all senders: each sender's expected count starts right after
// its highest number of the previous interval; the numbers missing from it are summed.
struct TCombinedLoss {
  std::uint64_t Expected = 0;
  std::uint64_t Missing = 0;
  // Percent, as the window shows it: 100 with no datagram at all, 0 when nothing was numbered.
  double Percent(std::uint64_t datagrams) const;
};

class TSenderTable {
 public:
  explicit TSenderTable(std::size_t bound = MaxSenders) : FBound(bound) {}

  // One arrival numbered `sequence` from this source, counted in its stream (made if new).
  // The stream is valid until the next call.
  TSenderStream& Arrive(const sockaddr_in& from, std::uint32_t sequence);

  // The stream of this source if there is one; nothing is made or counted.
  const TSenderStream* Peek(const sockaddr_in& from) const;
  bool Established(const sockaddr_in& from) const;
  // Whether the stream of the last Arrive is established.
  bool LastEstablished() const { return FLast != nullptr && FLast->Established; }
  // The key of the established sender that the last Arrive forgot, once.
  std::optional<std::uint64_t> TakeGone() { return std::exchange(FGone, std::nullopt); }

  // Closes the interval of every stream: the figures of those heard from, and their loss.
  TCombinedLoss TakeInterval(std::vector<TSenderFigures>& senders);
  // What the interval forgot, then zero for the next; `dropped` gets the established senders
  // among them.
  TForgotten TakeForgotten(std::vector<std::string>& dropped);
  // What the run forgot: the senders and every datagram of theirs.
  TForgotten Forgotten() const { return FRunForgotten; }
  // Counts every number held back as what it is now: at the end of a run, before the last
  // interval closes. True when there was one.
  bool Settle();
  // Every stream's counts since it began, and when it was heard.
  std::vector<TSenderFigures> Totals() const;

  std::size_t Size() const { return FIndex.size(); }

 private:
  struct TEntry {
    std::uint64_t Key = 0;
    TSenderStream Stream;
    std::uint64_t FirstInterval = 0;
    std::uint32_t InOrder = 0;
    bool Established = false;
  };
  using TList = std::list<TEntry>;  // the most recently heard first

  TEntry& Touch(std::uint64_t key);
  void Forget();
  void Promote(TEntry& entry);
  TSenderFigures FiguresOf(const TEntry& entry, const TStreamCounts& counts,
                           std::optional<TDelayFigures> delay) const;

  const std::size_t FBound;
  TList FFresh;
  TList FEstablished;
  std::unordered_map<std::uint64_t, TList::iterator> FIndex;
  std::uint64_t FIntervals = 0;  // closed so far
  TForgotten FForgotten;         // in this interval
  TForgotten FRunForgotten;
  std::vector<std::string> FDropped;  // established senders forgotten in this interval
  std::optional<std::uint64_t> FGone;
  // The last sender's entry: most datagrams come from the same one as the one before.
  std::uint64_t FLastKey = 0;
  TEntry* FLast = nullptr;
};

// A source address and port as one number, and back.
std::uint64_t SenderKey(const sockaddr_in& from);
sockaddr_in SenderAddress(std::uint64_t key);

// "a.b.c.d:port" of a source address.
std::string SenderText(const sockaddr_in& from);

}  // namespace quillmere
