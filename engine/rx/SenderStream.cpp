// SPDX-License-Identifier: MIT
#include "rx/SenderStream.h"

#include <algorithm>
#include <utility>

namespace quillmere {
namespace {

constexpr std::uint64_t Words = RememberedNumbers / 64;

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
  if (sequence == highest) {
    Count(&TStreamCounts::Duplicates);
    return;
  }
  const std::uint32_t ahead = sequence - highest;
  const std::uint32_t behind = highest - sequence;
  const bool forward =
      sequence > highest ? !(behind < WrapWindow && FHighest >= behind) : ahead < WrapWindow;
  if (forward) {
    Forward(ahead);
  } else if (behind > RestartDistance) {
    // Late, a duplicate or the first of a restarted numbering: the next arrival tells.
    FPending = sequence;
  } else {
    Behind(behind);
  }
}

void TSenderStream::StartEpoch(std::uint32_t first, std::uint64_t arrivals) {
  FHighest = FEpochFirst = first;
  FSeen.reset();
  Count(&TStreamCounts::Received);
  Count(&TStreamCounts::Expected);
  for (std::uint64_t i = 0; i < arrivals; ++i) Forward(1);
}

void TSenderStream::Forward(std::uint64_t distance) {
  const std::uint64_t skipped = distance - 1;
  if (skipped > 0) {
    Remember();
    Count(&TStreamCounts::Lost, skipped);
    FLostTotal += skipped;
    // The skipped numbers' slots held numbers that now fall out of memory.
    if (skipped >= RememberedNumbers) {
      std::fill(FSeen.get(), FSeen.get() + Words, 0);
    } else {
      for (std::uint64_t n = FHighest + 1; n < FHighest + distance; ++n) {
        FSeen[(n % RememberedNumbers) / 64] &= ~(std::uint64_t{1} << (n % 64));
      }
    }
  }
  FHighest += distance;
  if (FSeen) Mark(FHighest);
  Count(&TStreamCounts::Received);
  Count(&TStreamCounts::Expected, distance);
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
  if (number >= FEpochFirst && FLostTotal > 0) --FLostTotal;
}

bool TSenderStream::Seen(std::uint64_t number) const {
  if (!FSeen) return number >= FEpochFirst;
  return (FSeen[(number % RememberedNumbers) / 64] >> (number % 64)) & 1u;
}

void TSenderStream::Mark(std::uint64_t number) {
  FSeen[(number % RememberedNumbers) / 64] |= std::uint64_t{1} << (number % 64);
}

void TSenderStream::Remember() {
  if (FSeen) return;
  FSeen = std::make_unique<std::uint64_t[]>(Words);
  const std::uint64_t oldest =
      std::max(FEpochFirst, FHighest >= RememberedNumbers ? FHighest - RememberedNumbers + 1 : 0);
  for (std::uint64_t n = oldest; n <= FHighest; ++n) Mark(n);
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
