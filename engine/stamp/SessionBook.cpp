// SPDX-License-Identifier: MIT
#include "stamp/SessionBook.h"

#include <algorithm>
#include <cmath>

namespace quillmere::stamp {
namespace {

double MsOf(std::int64_t ns) { return static_cast<double>(ns) * 1e-6; }

}  // namespace

void TSessionBook::TCounts::Clear() {
  Sent = Received = Duplicates = Reordered = 0;
  Rtt.Clear();
  Forward.Clear();
  Backward.Clear();
  IpdvSum = 0;
  IpdvCount = 0;
}

std::uint32_t TSessionBook::Sent() {
  ++FTotal.Sent;
  ++FInterval.Sent;
  return static_cast<std::uint32_t>(FSent++);
}

bool TSessionBook::MarkSeen(std::uint64_t index) {
  if (index > FSeenTop || FUnique == 0) {
    // Forget the packets that leave the window as it moves up, the one that shares the new
    // packet's bit too.
    const std::uint64_t from = FUnique == 0 ? 0 : FSeenTop + 1;
    const std::uint64_t low = index >= SeenWindow ? index - SeenWindow + 1 : 0;
    for (std::uint64_t i = std::max(from, low); i <= index; ++i)
      FSeen[i % SeenWindow / 64] &= ~(std::uint64_t{1} << (i % 64));
    FSeenTop = std::max(FSeenTop, index);
  } else if (FSeenTop - index >= SeenWindow) {
    return true;  // too old to tell: taken as the first
  }
  std::uint64_t& word = FSeen[index % SeenWindow / 64];
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const bool fresh = (word & bit) == 0;
  word |= bit;
  return fresh;
}

TReplyKind TSessionBook::Reply(const TReply& r) {
  if (FSent == 0) return TReplyKind::Unknown;
  // The newest packet sent with these low 32 bits.
  const auto newest = static_cast<std::uint32_t>(FSent - 1);
  const std::uint32_t back = newest - r.SenderSequence;
  if (back > FSent - 1) return TReplyKind::Unknown;
  const std::uint64_t index = FSent - 1 - back;
  if (!MarkSeen(index)) {
    ++FTotal.Duplicates;
    ++FInterval.Duplicates;
    return TReplyKind::Duplicate;
  }
  ++FUnique;
  ++FTotal.Received;
  ++FInterval.Received;
  const bool reordered = FTop && index < *FTop;
  if (reordered) {
    ++FTotal.Reordered;
    ++FInterval.Reordered;
  }
  FTop = std::max(FTop.value_or(0), index);
  if (r.ReflectorSequence != r.SenderSequence) FStateful = true;
  if (FUnique == 1 || r.ReflectorSequence > FMaxReflector) {
    FMaxReflector = r.ReflectorSequence;
    FAtMaxReflector = index;
  }

  const double rtt = MsOf((r.T4 - r.T1) - (r.T3 - r.T2));
  for (TCounts* c : {&FTotal, &FInterval}) {
    c->Rtt.Add(rtt);
    if (r.ClocksCompare) {
      c->Forward.Add(MsOf(r.T2 - r.T1));
      c->Backward.Add(MsOf(r.T4 - r.T3));
    }
    if (FLastIndex && index == *FLastIndex + 1) {
      c->IpdvSum += std::fabs(rtt - FLastRtt);
      ++c->IpdvCount;
    }
  }
  if (FLastIndex) {
    const double d = std::fabs(rtt - FLastRtt);
    FJitter = FJitter.value_or(0) + (d - FJitter.value_or(0)) / 16;
  }
  FLastIndex = index;
  FLastRtt = rtt;
  return reordered ? TReplyKind::Reordered : TReplyKind::Fresh;
}

TSessionBook::TLoss TSessionBook::Loss(bool final) const {
  TLoss loss;
  const std::uint64_t upTo = final ? FSent : (FTop ? *FTop + 1 : 0);
  loss.All = upTo - std::min(upTo, FUnique);
  if (FStateful) {
    // The reflector counted FMaxReflector + 1 packets by the time it answered FAtMaxReflector.
    const std::uint64_t reached = FUnique == 0 ? 0 : std::uint64_t{FMaxReflector} + 1;
    const std::uint64_t forwardUpTo = final ? FSent : (FUnique == 0 ? 0 : FAtMaxReflector + 1);
    loss.Forward = std::min(loss.All, forwardUpTo - std::min(forwardUpTo, reached));
    loss.Backward = loss.All - loss.Forward;
  }
  return loss;
}

TSessionFigures TSessionBook::Figures(const TCounts& c, const TLoss& loss) const {
  TSessionFigures f;
  f.Sent = c.Sent;
  f.Received = c.Received;
  f.Duplicates = c.Duplicates;
  f.Reordered = c.Reordered;
  f.Lost = loss.All;
  if (FStateful) {
    f.LostForward = loss.Forward;
    f.LostBackward = loss.Backward;
  }
  f.Rtt = c.Rtt.Summary();
  f.Forward = c.Forward.Summary();
  f.Backward = c.Backward.Summary();
  if (c.IpdvCount > 0) f.IpdvMs = c.IpdvSum / static_cast<double>(c.IpdvCount);
  f.JitterMs = FJitter;
  return f;
}

TSessionFigures TSessionBook::TakeInterval(bool final) {
  const TLoss now = Loss(final);
  // What the interval adds to the loss reported so far; an estimate never goes back.
  const auto step = [](std::uint64_t current, std::uint64_t& reported) {
    const std::uint64_t added = current > reported ? current - reported : 0;
    reported = std::max(reported, current);
    return added;
  };
  TLoss added;
  added.All = step(now.All, FReported.All);
  added.Forward = step(now.Forward, FReported.Forward);
  added.Backward = step(now.Backward, FReported.Backward);
  TSessionFigures f = Figures(FInterval, added);
  FInterval.Clear();
  return f;
}

TSessionFigures TSessionBook::Total() const { return Figures(FTotal, Loss(true)); }

}  // namespace quillmere::stamp
