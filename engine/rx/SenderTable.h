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
#include "sock/SockAddress.h"

namespace quillmere {

// A source address and port as a key: an IPv4 sender in Low alone, compared and hashed as one
// number; an IPv6 sender in all three words.
struct TSenderKey {
  // First: the word that tells two IPv4 senders apart is compared first.
  std::uint64_t Low = 0;   // IPv4: address << 16 | port; IPv6: the address's last 8 bytes
  std::uint64_t High = 0;  // IPv6: the address's first 8 bytes
  std::uint64_t Tail = 0;  // IPv6: 1 << 63 | zone << 16 | port; IPv4: 0

  bool operator==(const TSenderKey&) const = default;
};

struct TSenderKeyHash {
  std::size_t operator()(const TSenderKey& k) const noexcept {
    // IPv4's key hashes as its one number; the multipliers spread IPv6's other words.
    if (k.Tail == 0) return std::hash<std::uint64_t>{}(k.Low);
    return std::hash<std::uint64_t>{}(k.Low ^ k.High * 0x9E3779B97F4A7C15u ^
                                      k.Tail * 0xC2B2AE3D27D4EB4Fu);
  }
};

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
  TSenderStream& Arrive(const TSockAddress& from, std::uint32_t sequence);

  // The stream of this source if there is one; nothing is made or counted.
  const TSenderStream* Peek(const TSockAddress& from) const;
  bool Established(const TSockAddress& from) const;
  // Whether the stream of the last Arrive is established.
  bool LastEstablished() const { return FLast != nullptr && FLast->Established; }
  // The key of the established sender that the last Arrive forgot, once.
  std::optional<TSenderKey> TakeGone() { return std::exchange(FGone, std::nullopt); }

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

  std::size_t Size() const { return FIndex.Size(); }
  // Whether this stream of the table may keep its delays: those that do, and new ones while
  // fewer than MaxDelayedSenders do.
  bool AdmitDelays(const TSenderStream& stream);

 private:
  struct TEntry {
    TSenderKey Key;
    TSenderStream Stream;
    std::uint64_t FirstInterval = 0;
    std::uint32_t InOrder = 0;
    bool Established = false;
  };
  using TList = std::list<TEntry>;  // the most recently heard first

  // The streams by key: IPv4's in a map of one-word keys, as cheap as before IPv6 came.
  class TIndex {
   public:
    const TList::iterator* Find(const TSenderKey& key) const;
    void Add(const TSenderKey& key, TList::iterator at);
    void Erase(const TSenderKey& key);
    std::size_t Size() const { return F4.size() + F6.size(); }

   private:
    std::unordered_map<std::uint64_t, TList::iterator> F4;
    std::unordered_map<TSenderKey, TList::iterator, TSenderKeyHash> F6;
  };

  TEntry& Touch(const TSenderKey& key);
  void Forget();
  void Promote(TEntry& entry);
  TSenderFigures FiguresOf(const TEntry& entry, const TStreamCounts& counts,
                           std::optional<TDelayFigures> delay) const;

  const std::size_t FBound;
  TList FFresh;
  TList FEstablished;
  TIndex FIndex;
  std::uint64_t FIntervals = 0;  // closed so far
  TForgotten FForgotten;         // in this interval
  TForgotten FRunForgotten;
  std::vector<std::string> FDropped;  // established senders forgotten in this interval
  std::optional<TSenderKey> FGone;
  // The last sender's entry: most datagrams come from the same one as the one before.
  TSenderKey FLastKey;
  TEntry* FLast = nullptr;
  std::size_t FDelayed = 0;  // streams that keep delays
};

// A source address and port as a key, and back.
TSenderKey SenderKey(const TSockAddress& from);
TSockAddress SenderAddress(const TSenderKey& key);

// "a.b.c.d:port" or "[fd00::1]:port" of a source address.
inline std::string SenderText(const TSockAddress& from) { return AddressAndPort(from); }

}  // namespace quillmere
