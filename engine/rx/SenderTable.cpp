// SPDX-License-Identifier: MIT
#include "rx/SenderTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace quillmere {
namespace {

bool ByAddress(const TSenderFigures& a, const TSenderFigures& b) { return a.From < b.From; }

}  // namespace

TSenderKey SenderKey(const TSockAddress& from) {
  if (!from.IsV6()) {
    const sockaddr_in& a = from.V4();
    return {static_cast<std::uint64_t>(a.sin_addr.s_addr) << 16 | a.sin_port, 0, 0};
  }
  const sockaddr_in6& a = from.V6();
  TSenderKey key;
  std::memcpy(&key.High, a.sin6_addr.s6_addr, 8);
  std::memcpy(&key.Low, a.sin6_addr.s6_addr + 8, 8);
  key.Tail = std::uint64_t{1} << 63 | std::uint64_t{a.sin6_scope_id} << 16 | a.sin6_port;
  return key;
}

TSockAddress SenderAddress(const TSenderKey& key) {
  if (key.Tail == 0) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = static_cast<std::uint32_t>(key.Low >> 16);
    from.sin_port = static_cast<std::uint16_t>(key.Low);
    return from;
  }
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;
  std::memcpy(from.sin6_addr.s6_addr, &key.High, 8);
  std::memcpy(from.sin6_addr.s6_addr + 8, &key.Low, 8);
  from.sin6_scope_id = static_cast<std::uint32_t>(key.Tail >> 16);
  from.sin6_port = static_cast<std::uint16_t>(key.Tail);
  return from;
}

const TSenderTable::TList::iterator* TSenderTable::TIndex::Find(const TSenderKey& key) const {
  if (key.Tail == 0) {
    const auto found = F4.find(key.Low);
    return found == F4.end() ? nullptr : &found->second;
  }
  const auto found = F6.find(key);
  return found == F6.end() ? nullptr : &found->second;
}

void TSenderTable::TIndex::Add(const TSenderKey& key, TList::iterator at) {
  if (key.Tail == 0) {
    F4.emplace(key.Low, at);
  } else {
    F6.emplace(key, at);
  }
}

void TSenderTable::TIndex::Erase(const TSenderKey& key) {
  if (key.Tail == 0) {
    F4.erase(key.Low);
  } else {
    F6.erase(key);
  }
}

TSenderStream* TSenderTable::Arrive(const TSockAddress& from, std::uint32_t sequence) {
  const TSenderKey key = SenderKey(from);
  if (FLast == nullptr || key != FLastKey) {
    FLast = Touch(key);
    FLastKey = key;
    if (FLast == nullptr) {
      TurnAway();
      return nullptr;
    }
  }
  TEntry& e = *FLast;
  const std::uint64_t expected = e.Stream.Total().Expected;
  const std::uint64_t received = e.Stream.Total().Received;
  e.Stream.Arrive(sequence);
  // In order: a first arrival a little above the highest number, as a real sender's stream
  // goes on through loss; a flood's random numbers jump far.
  const std::uint64_t advance = e.Stream.Total().Expected - expected;
  if (!e.Established && expected != 0 && advance >= 1 && advance <= InOrderGap &&
      e.Stream.Total().Received == received + 1) {
    ++e.InOrder;
  }
  if (!e.Established && e.InOrder >= EstablishedInOrder && FIntervals > e.FirstInterval) Promote(e);
  return &e.Stream;
}

void TSenderTable::End(const TSockAddress& from, std::uint32_t last) {
  const TSenderKey key = SenderKey(from);
  TEntry* e = FLast != nullptr && key == FLastKey ? FLast : Touch(key);
  FLast = e;
  FLastKey = key;
  if (e != nullptr) e->Stream.End(last);
}

TSenderTable::TEntry* TSenderTable::Touch(const TSenderKey& key) {
  // Only a table that may fill needs to know who is heard often.
  if (FHeard == nullptr && 2 * FIndex.Size() >= FBound)
    FHeard = std::make_unique<THeardOften>(HeardSamplePerSender * FBound);
  if (FHeard != nullptr) FHeard->Add(TSenderKeyHash{}(key));
  if (const TList::iterator* found = FIndex.Find(key)) {
    TList& list = (*found)->Established ? FEstablished : FFresh;
    list.splice(list.begin(), list, *found);
    return &**found;
  }
  // Heard before (forgotten or turned away), it did not begin its numbering here.
  const bool newSource = FHeard == nullptr || FHeard->Count(TSenderKeyHash{}(key)) <= 1;
  if (FIndex.Size() >= FBound) {
    TList& victims = FFresh.empty() ? FEstablished : FFresh;
    if (!Admits(key, victims)) return nullptr;
    Forget(victims);
  }
  FFresh.emplace_front();
  TEntry& e = FFresh.front();
  e.Key = key;
  e.FirstInterval = FIntervals;
  if (FCountEdges && newSource) e.Stream.CountHead();
  FIndex.Add(key, FFresh.begin());
  return &e;
}

bool TSenderTable::Admits(const TSenderKey& key, const TList& victims) {
  const TSenderKeyHash hash;
  return FHeard->Count(hash(key)) > FHeard->Count(hash(victims.back().Key));
}

// A datagram of a source turned away: a sender forgotten at once.
void TSenderTable::TurnAway() {
  ++FForgotten.Senders;
  ++FForgotten.Datagrams;
  ++FRunForgotten.Senders;
  ++FRunForgotten.Datagrams;
}

void TSenderTable::Forget(TList& list) {
  const TEntry& gone = list.back();
  ++FForgotten.Senders;
  FForgotten.Datagrams += gone.Stream.Interval().Datagrams;
  ++FRunForgotten.Senders;
  FRunForgotten.Datagrams += gone.Stream.Total().Datagrams;
  if (gone.Established) {
    FDropped.push_back(SenderText(SenderAddress(gone.Key)));
    FGone = gone.Key;
  }
  if (gone.Stream.KeepsDelays()) --FDelayed;
  if (FLast == &gone) FLast = nullptr;
  FIndex.Erase(gone.Key);
  list.pop_back();
}

bool TSenderTable::AdmitDelays(const TSenderStream& stream) {
  if (stream.KeepsDelays()) return true;
  if (FDelayed >= MaxDelayedSenders) return false;
  ++FDelayed;
  return true;
}

void TSenderTable::Promote(TEntry& entry) {
  entry.Established = true;
  FEstablished.splice(FEstablished.begin(), FFresh, *FIndex.Find(entry.Key));
}

const TSenderStream* TSenderTable::Peek(const TSockAddress& from) const {
  const TList::iterator* found = FIndex.Find(SenderKey(from));
  return found == nullptr ? nullptr : &(*found)->Stream;
}

bool TSenderTable::Established(const TSockAddress& from) const {
  const TList::iterator* found = FIndex.Find(SenderKey(from));
  return found != nullptr && (*found)->Established;
}

TSenderFigures TSenderTable::FiguresOf(const TEntry& e, const TStreamCounts& counts,
                                       std::optional<TDelayFigures> delay) const {
  const TSockAddress from = SenderAddress(e.Key);
  return {SenderText(from),      counts,       e.Stream.LostTotal(),
          e.Stream.JitterMs(),   from,         e.Established,
          e.Stream.Total(),      std::nullopt, delay,
          e.Stream.DelayBlock(), e.Combined(), e.Stream.EndedAt()};
}

TIntervalLoss TSenderTable::TakeInterval(std::vector<TSenderFigures>& senders) {
  ++FIntervals;
  TIntervalLoss loss;
  for (TList* list : {&FFresh, &FEstablished}) {
    for (TEntry& e : *list) {
      // A silent stream that has not ended is an outage, not an idle receiver.
      if (e.Combined() && !e.Stream.EndedAt()) ++loss.Streams.Active;
      const TStreamCounts& interval = e.Stream.Interval();
      // A number settled at the run's end counts in the interval, arrival or not.
      if (interval.Datagrams == 0 && interval.Received == 0 && interval.Duplicates == 0 &&
          interval.Ends == 0)
        continue;
      const TStreamCounts counts = e.Stream.TakeInterval();
      loss.All.Add(counts);
      if (e.Combined()) {
        loss.Streams.Numbers.Add(counts);
        loss.Streams.Datagrams += counts.Datagrams;
      }
      senders.push_back(FiguresOf(e, counts, e.Stream.TakeIntervalDelay()));
    }
  }
  std::sort(senders.begin(), senders.end(), ByAddress);
  return loss;
}

TForgotten TSenderTable::TakeForgotten(std::vector<std::string>& dropped) {
  dropped = std::move(FDropped);
  FDropped.clear();
  return std::exchange(FForgotten, TForgotten{});
}

bool TSenderTable::Settle() {
  bool settled = false;
  for (TList* list : {&FFresh, &FEstablished}) {
    for (TEntry& e : *list) settled = e.Stream.Settle() || settled;
  }
  return settled;
}

std::vector<TSenderFigures> TSenderTable::Totals() const {
  std::vector<TSenderFigures> senders;
  for (const TList* list : {&FFresh, &FEstablished}) {
    for (const TEntry& e : *list) {
      senders.push_back(FiguresOf(e, e.Stream.Total(), e.Stream.TotalDelay()));
      senders.back().Span = e.Stream.Span();
    }
  }
  std::sort(senders.begin(), senders.end(), ByAddress);
  return senders;
}

}  // namespace quillmere
