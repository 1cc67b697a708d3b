// SPDX-License-Identifier: MIT
#include "rx/SenderStream.h"

#include <algorithm>
#include <utility>

namespace quillmere {
namespace {

constexpr std::uint64_t Words = RememberedNumbers / 64;

// Sets or clears bits [from, to) of the bitmap (to at most RememberedNumbers): whole words at a
// time, so that a jump costs at most the bitmap's size and never a step per number.
void SetBits(std::uint64_t* words, std::uint64_t from, std::uint64_t to, bool seen) {
  if (from >= to) return;
  const std::uint64_t first = from / 64, last = (to - 1) / 64;
  const std::uint64_t head = ~std::uint64_t{0} << (from % 64);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (to - 1) % 64);
  const auto apply = [seen](std::uint64_t& word, std::uint64_t mask) {
    word = seen ? word | mask : word & ~mask;
  };
  if (first == last) return apply(words[first], head & tail);
  apply(words[first], head);
  std::fill(words + first + 1, words + last, seen ? ~std::uint64_t{0} : 0);
  apply(words[last], tail);
}

}  // namespace

TStreamCounts& TStreamCounts::operator+=(const TStreamCounts& o) {
  Datagrams += o.Datagrams;
  Received += o.Received;
  Lost += o.Lost;
  Late += o.Late;
  Duplicates += o.Duplicates;
  Restarts += o.Restarts;
  Expected += o.Expected;
  Malformed += o.Malformed;
  Remarked += o.Remarked;
  Ends += o.Ends;
  Fields |= o.Fields;
  return *this;
}

void TFieldsSeen::Note(int tos, int ttl) {
  if (tos >= 0) {
    Dscp |= std::uint64_t{1} << ((tos >> 2) & 63);
    Ecn = static_cast<std::uint8_t>(Ecn | 1u << (tos & 3));
  }
  if (ttl >= 0) Ttl[(ttl >> 6) & 3] |= std::uint64_t{1} << (ttl & 63);
}

TFieldsSeen& TFieldsSeen::operator|=(const TFieldsSeen& o) {
  Dscp |= o.Dscp;
  Ecn = static_cast<std::uint8_t>(Ecn | o.Ecn);
  for (int i = 0; i < 4; ++i) Ttl[i] |= o.Ttl[i];
  return *this;
}

void TSenderStream::NoteFields(int tos, int ttl, int expectedDscp) {
  FInterval.Fields.Note(tos, ttl);
  FTotal.Fields.Note(tos, ttl);
  if (expectedDscp >= 0 && tos >= 0 && (tos >> 2) != expectedDscp) Count(&TStreamCounts::Remarked);
}

TSenderStream::TSenderStream() = default;
TSenderStream::~TSenderStream() = default;
TSenderStream::TSenderStream(TSenderStream&&) noexcept = default;
TSenderStream& TSenderStream::operator=(TSenderStream&&) noexcept = default;

void TSenderStream::Count(std::uint64_t TStreamCounts::*field, std::uint64_t n) {
  FInterval.*field += n;
  FTotal.*field += n;
}

bool TSenderStream::Ahead(std::uint32_t sequence) const {
  const std::uint32_t highest = static_cast<std::uint32_t>(FHighest);
  const std::uint32_t behind = highest - sequence;
  return sequence > highest ? !(behind < WrapWindow && FHighest >= behind)
                            : sequence - highest < WrapWindow;
}

void TSenderStream::Arrive(std::uint32_t sequence) {
  Count(&TStreamCounts::Datagrams);
  if (!FStarted) {
    FStarted = true;
    StartEpoch(sequence, 0);
    return;
  }
  if (FPending) {
    const std::uint32_t pending = *std::exchange(FPending, std::nullopt);
    if (sequence == pending + 1u) {
      Count(&TStreamCounts::Restarts);
      StartEpoch(pending, 1);
      return;
    }
    Behind(static_cast<std::uint32_t>(FHighest) - pending);
  }
  const std::uint32_t highest = static_cast<std::uint32_t>(FHighest);
  // The highest itself: a duplicate, or the first arrival of a tail counted lost at an end.
  if (sequence == highest) return Behind(0);
  const std::uint32_t behind = highest - sequence;
  if (Ahead(sequence)) {
    Forward(sequence - highest);
  } else if (behind > RestartDistance) {
    // Late, a duplicate or the first of a restarted numbering: the next arrival tells.
    FPending = sequence;
  } else {
    Behind(behind);
  }
}

void TSenderStream::End(std::uint32_t last) {
  Count(&TStreamCounts::Ends);
  if (FStarted) {
    Settle();
    if (last != static_cast<std::uint32_t>(FHighest) && Ahead(last))
      Skip(last - static_cast<std::uint32_t>(FHighest));
  }
  FEndedAt = last;
}

void TSenderStream::StartEpoch(std::uint32_t first, std::uint64_t arrivals) {
  FHighest = FEpochFirst = FCountedFrom = first;
  FSeen.reset();
  FEndedAt.reset();
  Count(&TStreamCounts::Received);
  Count(&TStreamCounts::Expected);
  if (FCountHead && first > 1 && first <= RestartDistance) {
    Count(&TStreamCounts::Lost, first - 1);
    Count(&TStreamCounts::Expected, first - 1);
    FLostTotal += first - 1;
    FCountedFrom = 1;
  }
  for (std::uint64_t i = 0; i < arrivals; ++i) Forward(1);
}

void TSenderStream::Forward(std::uint64_t distance) {
  Skip(distance - 1);
  ++FHighest;
  if (FSeen) Mark(FHighest);
  FEndedAt.reset();
  Count(&TStreamCounts::Received);
  Count(&TStreamCounts::Expected);
}

void TSenderStream::Skip(std::uint64_t count) {
  if (count == 0) return;
  Remember();
  Count(&TStreamCounts::Lost, count);
  Count(&TStreamCounts::Expected, count);
  FLostTotal += count;
  // The skipped numbers' slots held numbers that now fall out of memory.
  MarkRange(FHighest + 1, std::min(count, RememberedNumbers), false);
  FHighest += count;
}

void TSenderStream::Behind(std::uint64_t distance) {
  const std::uint64_t number = FHighest - distance;
  if (distance >= RememberedNumbers || Seen(number)) {
    Count(&TStreamCounts::Duplicates);
    return;
  }
  Remember();
  Mark(number);
  Count(&TStreamCounts::Received);
  Count(&TStreamCounts::Late);
  // Only a number of this epoch's span was counted as skipped.
  if (number >= FCountedFrom && FLostTotal > 0) --FLostTotal;
}

bool TSenderStream::Seen(std::uint64_t number) const {
  if (!FSeen) return number >= FEpochFirst;
  return (FSeen[(number % RememberedNumbers) / 64] >> (number % 64)) & 1u;
}

void TSenderStream::Mark(std::uint64_t number) {
  FSeen[(number % RememberedNumbers) / 64] |= std::uint64_t{1} << (number % 64);
}

void TSenderStream::MarkRange(std::uint64_t first, std::uint64_t count, bool seen) {
  const std::uint64_t from = first % RememberedNumbers;
  const std::uint64_t to = from + count;
  SetBits(FSeen.get(), from, std::min(to, RememberedNumbers), seen);
  if (to > RememberedNumbers) SetBits(FSeen.get(), 0, to - RememberedNumbers, seen);
}

void TSenderStream::Remember() {
  if (FSeen) return;
  FSeen = std::make_unique<std::uint64_t[]>(Words);
  const std::uint64_t oldest =
      std::max(FEpochFirst, FHighest >= RememberedNumbers ? FHighest - RememberedNumbers + 1 : 0);
  MarkRange(oldest, FHighest - oldest + 1, true);
}

bool TSenderStream::Settle() {
  if (!FPending) return false;
  Behind(static_cast<std::uint32_t>(FHighest) - *std::exchange(FPending, std::nullopt));
  return true;
}

TStreamCounts TSenderStream::TakeInterval() { return std::exchange(FInterval, TStreamCounts{}); }

void TSenderStream::Heard(std::uint64_t ns, std::size_t payloadBytes) {
  if (!FHeard) {
    FHeard = true;
    FSpan.FirstNs = ns;
    FSpan.FirstPayloadBytes = payloadBytes;
  }
  ++FSpan.Datagrams;
  FSpan.PayloadBytes += payloadBytes;
  FSpan.LastNs = ns;
}

std::optional<TSenderSpan> TSenderStream::Span() const {
  if (!FHeard) return std::nullopt;
  return FSpan;
}

void TSenderStream::Stamp(std::uint64_t sentNs, std::uint64_t arrivedNs) {
  // Differences modulo 2^64 read as signed: any pair of stamps gives a finite figure.
  const std::uint64_t transit = arrivedNs - sentNs;
  if (FHasTransit) {
    const auto change = static_cast<std::int64_t>(transit - FTransit);
    const double magnitude =
        change < 0 ? -static_cast<double>(change) : static_cast<double>(change);
    FJitterNs += (magnitude - FJitterNs) / 16.0;
    FHasJitter = true;
  }
  FTransit = transit;
  FHasTransit = true;
}

void TSenderStream::Delay(std::int64_t ns) {
  if (!FDelays) {
    FDelays = std::make_unique<TDelayHistogram>();
    FRunDelays = std::make_unique<TDelayHistogram>();
  }
  FDelays->Add(ns);
  FDelayBlock = TDelayBlock::None;
}

std::optional<TDelayFigures> TSenderStream::TakeIntervalDelay() {
  if (!FDelays) return std::nullopt;
  const std::optional<TDelayFigures> interval = FDelays->Figures();
  FRunDelays->Take(*FDelays);
  return interval;
}

std::optional<TDelayFigures> TSenderStream::TotalDelay() const {
  if (!FRunDelays) return std::nullopt;
  return FRunDelays->Figures();
}

std::optional<double> TSenderStream::JitterMs() const {
  if (!FHasJitter) return std::nullopt;
  return FJitterNs / 1e6;
}

}  // namespace quillmere
