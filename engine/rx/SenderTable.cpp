// SPDX-License-Identifier: MIT
#include "rx/SenderTable.h"

#include <arpa/inet.h>

#include <algorithm>

namespace quillmere {
namespace {

bool ByAddress(const TSenderFigures& a, const TSenderFigures& b) { return a.From < b.From; }

}  // namespace

std::uint64_t SenderKey(const sockaddr_in& from) {
  return static_cast<std::uint64_t>(from.sin_addr.s_addr) << 16 | from.sin_port;
}

sockaddr_in SenderAddress(std::uint64_t key) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = static_cast<std::uint32_t>(key >> 16);
  from.sin_port = static_cast<std::uint16_t>(key);
  return from;
}

double TCombinedLoss::Percent(std::uint64_t datagrams) const {
  if (datagrams == 0) return 100.0;
  if (Expected == 0) return 0.0;
  return static_cast<double>(Missing) / static_cast<double>(Expected) * 100.0;
}

TSenderStream& TSenderTable::Arrive(const sockaddr_in& from, std::uint32_t sequence) {
  const std::uint64_t key = SenderKey(from);
  if (FLast == nullptr || key != FLastKey) {
    FLast = &Touch(key);
    FLastKey = key;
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
  return e.Stream;
}

TSenderTable::TEntry& TSenderTable::Touch(std::uint64_t key) {
  if (const auto found = FIndex.find(key); found != FIndex.end()) {
    TList& list = found->second->Established ? FEstablished : FFresh;
    list.splice(list.begin(), list, found->second);
    return *found->second;
  }
  if (FIndex.size() >= FBound) Forget();
  FFresh.emplace_front();
  TEntry& e = FFresh.front();
  e.Key = key;
  e.FirstInterval = FIntervals;
  FIndex.emplace(key, FFresh.begin());
  return e;
}

void TSenderTable::Forget() {
  TList& list = FFresh.empty() ? FEstablished : FFresh;
  const TEntry& gone = list.back();
  ++FForgotten.Senders;
  FForgotten.Datagrams += gone.Stream.Interval().Datagrams;
  ++FRunForgotten.Senders;
  FRunForgotten.Datagrams += gone.Stream.Total().Datagrams;
  if (gone.Established) {
    FDropped.push_back(SenderText(SenderAddress(gone.Key)));
    FGone = gone.Key;
  }
  if (FLast == &gone) FLast = nullptr;
  FIndex.erase(gone.Key);
  list.pop_back();
}

void TSenderTable::Promote(TEntry& entry) {
  entry.Established = true;
  FEstablished.splice(FEstablished.begin(), FFresh, FIndex.at(entry.Key));
}

const TSenderStream* TSenderTable::Peek(const sockaddr_in& from) const {
  const auto found = FIndex.find(SenderKey(from));
  return found == FIndex.end() ? nullptr : &found->second->Stream;
}

bool TSenderTable::Established(const sockaddr_in& from) const {
  const auto found = FIndex.find(SenderKey(from));
  return found != FIndex.end() && found->second->Established;
}

TSenderFigures TSenderTable::FiguresOf(const TEntry& e, const TStreamCounts& counts,
                                       std::optional<TDelayFigures> delay) const {
  const sockaddr_in from = SenderAddress(e.Key);
  return {SenderText(from),     counts,       e.Stream.LostTotal(),
          e.Stream.JitterMs(),  from,         e.Established,
          e.Stream.Total(),     std::nullopt, delay,
          e.Stream.DelayBlock()};
}

TCombinedLoss TSenderTable::TakeInterval(std::vector<TSenderFigures>& senders) {
  ++FIntervals;
  TCombinedLoss loss;
  for (TList* list : {&FFresh, &FEstablished}) {
    for (TEntry& e : *list) {
      const TStreamCounts& interval = e.Stream.Interval();
      // A number settled at the run's end counts in the interval, arrival or not.
      if (interval.Datagrams == 0 && interval.Received == 0 && interval.Duplicates == 0) continue;
      const TStreamCounts counts = e.Stream.TakeInterval();
      loss.Expected += counts.Expected;
      loss.Missing += counts.Missing();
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

std::string SenderText(const sockaddr_in& from) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
}

}  // namespace quillmere
