#include "rx/SenderTable.h"

#include <arpa/inet.h>

#include <algorithm>

#include "rx/BoundedMap.h"

namespace quillmere {
namespace {

TSenderFigures FiguresOf(std::uint64_t key, const TSenderStream& stream, TStreamCounts counts) {
  const sockaddr_in from = SenderAddress(key);
  return {SenderText(from), counts, stream.LostTotal(), stream.JitterMs(), from};
}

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

TSenderStream& TSenderTable::Find(const sockaddr_in& from) {
  const std::uint64_t key = SenderKey(from);
  ++FArrivals;
  if (FLast == nullptr || key != FLastKey) {
    FLast = &BoundedEntry(FStreams, key, FBound, [](const TEntry& a, const TEntry& b) {
      return a.LastActive < b.LastActive;
    });
    FLastKey = key;
  }
  FLast->LastActive = FArrivals;
  return FLast->Stream;
}

const TSenderStream* TSenderTable::Peek(const sockaddr_in& from) const {
  const auto found = FStreams.find(SenderKey(from));
  return found == FStreams.end() ? nullptr : &found->second.Stream;
}

TCombinedLoss TSenderTable::TakeInterval(std::vector<TSenderFigures>& senders) {
  TCombinedLoss loss;
  for (auto& [key, entry] : FStreams) {
    if (entry.Stream.Interval().Datagrams == 0) continue;
    const TStreamCounts counts = entry.Stream.TakeInterval();
    loss.Expected += counts.Expected;
    loss.Missing += counts.Missing();
    senders.push_back(FiguresOf(key, entry.Stream, counts));
  }
  std::sort(senders.begin(), senders.end(),
            [](const auto& a, const auto& b) { return a.From < b.From; });
  return loss;
}

void TSenderTable::Settle() {
  for (auto& [key, entry] : FStreams) entry.Stream.Settle();
}

std::vector<TSenderFigures> TSenderTable::Totals() const {
  std::vector<TSenderFigures> senders;
  for (const auto& [key, entry] : FStreams) {
    senders.push_back(FiguresOf(key, entry.Stream, entry.Stream.Total()));
  }
  std::sort(senders.begin(), senders.end(),
            [](const auto& a, const auto& b) { return a.From < b.From; });
  return senders;
}

std::string SenderText(const sockaddr_in& from) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(from.sin_port));
}

}  // namespace quillmere
