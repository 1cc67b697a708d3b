// The receiver's senders: one TSenderStream per source address and port, and the interval's
// combined loss over them.
//
// The table remembers at most MaxSenders streams; a datagram from a new source when it is full
// forgets the stream that was heard from least recently (with its counts), so a flood from
// many source ports cannot take unbounded memory. Used by the receive worker's thread only.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "rx/RxFigures.h"
#include "rx/SenderStream.h"

namespace quillmere {

inline constexpr std::size_t MaxSenders = 1024;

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

  // The stream of this source, made if new. Valid until the next call.
  TSenderStream& Find(const sockaddr_in& from);

  // The stream of this source if there is one; nothing is made or counted.
  const TSenderStream* Peek(const sockaddr_in& from) const;

  // Closes the interval of every stream: the figures of those heard from, and their loss.
  TCombinedLoss TakeInterval(std::vector<TSenderFigures>& senders);
  // Counts every number held back as what it is now: at the end of a run, before the last
  // interval closes.
  void Settle();
  // Every stream's counts since it began.
  std::vector<TSenderFigures> Totals() const;

  std::size_t Size() const { return FStreams.size(); }

 private:
  struct TEntry {
    TSenderStream Stream;
    std::uint64_t LastActive = 0;
  };

  const std::size_t FBound;
  std::unordered_map<std::uint64_t, TEntry> FStreams;
  std::uint64_t FArrivals = 0;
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
