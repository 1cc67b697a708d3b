// SPDX-License-Identifier: MIT
#include "stamp/SessionBook.h"

#include <algorithm>
#include <cmath>

namespace quillmere::stamp {
namespace {

double MsOf(std::int64_t ns) { return static_cast<double>(ns) * 1e-6; }

std::optional<TClassFigures> NoneYet(std::optional<std::uint8_t> dscp) {
  if (!dscp) return std::nullopt;
  TClassFigures c;
  c.Asked = *dscp;
  return c;
}

}  // namespace

void TSessionBook::TCounts::Clear() {
  Sent = Received = Duplicates = Reordered = Late = 0;
  Rtt.Clear();
  Forward.Clear();
  Backward.Clear();
  IpdvSum = 0;
  IpdvCount = 0;
  if (Class) Class = NoneYet(Class->Asked);
}

TSessionBook::TSessionBook(bool stateful, std::int64_t waitNs, std::optional<std::uint8_t> dscp)
    : FStateful(stateful),
      FWaitNs(waitNs),
      FSeen(Window / 64, 0),
      FNumbers(Window, 0),
      FDscp(dscp) {
  FTotal.Class = FInterval.Class = NoneYet(dscp);
}

void TSessionBook::Due() {
  if (!Seen(FDue)) ++FLost;
  ++FDue;
  FPendingSends.pop_front();
}

void TSessionBook::Expire(std::int64_t monoNs) {
  while (!FPendingSends.empty() && monoNs - FPendingSends.front() > FWaitNs) Due();
}

bool TSessionBook::Seen(std::uint64_t index) const {
  return (FSeen[index % Window / 64] >> (index % 64) & 1) != 0;
}

void TSessionBook::Mark(std::uint64_t index, std::uint32_t reflectorNumber) {
  FSeen[index % Window / 64] |= std::uint64_t{1} << (index % 64);
  FNumbers[index % Window] = reflectorNumber;
}

std::uint32_t TSessionBook::Sent(std::int64_t monoNs) {
  Expire(monoNs);
  // The window holds every pending packet: the oldest gives way.
  if (FSent - FDue >= Window) Due();
  FSeen[FSent % Window / 64] &= ~(std::uint64_t{1} << (FSent % 64));
  FPendingSends.push_back(monoNs);
  ++FTotal.Sent;
  ++FInterval.Sent;
  return static_cast<std::uint32_t>(FSent++);
}

void TSessionBook::Evidence(std::uint64_t index, std::uint32_t reflectorNumber) {
  if (FMaxReflector && reflectorNumber <= *FMaxReflector) return;
  FMaxReflector = reflectorNumber;
  FAtMaxReflector = index;
}

TReplyKind TSessionBook::Reply(const TReply& r, std::int64_t monoNs) {
  if (FSent == 0) return TReplyKind::Unknown;
  // The newest packet sent with these low 32 bits.
  const auto newest = static_cast<std::uint32_t>(FSent - 1);
  const std::uint32_t back = newest - r.SenderSequence;
  if (back > FSent - 1) return TReplyKind::Unknown;
  const std::uint64_t index = FSent - 1 - back;
  Expire(monoNs);
  if (r.ReflectorSequence != r.SenderSequence) FStateful = true;
  const auto late = [&] {
    ++FTotal.Late;
    ++FInterval.Late;
    return TReplyKind::Late;
  };
  if (back >= Window) return late();  // long given up
  if (Seen(index)) {
    // Two numbers for one packet: the reflector numbered a copy made on the way there.
    if (r.ReflectorSequence != FNumbers[index % Window]) {
      ++FForwardCopies;
      Evidence(index, r.ReflectorSequence);
    }
    ++FTotal.Duplicates;
    ++FInterval.Duplicates;
    return TReplyKind::Duplicate;
  }
  Mark(index, r.ReflectorSequence);
  Evidence(index, r.ReflectorSequence);
  if (index < FDue) return late();
  ++FUnique;
  const bool reordered = FTop && index < *FTop;
  FTop = std::max(FTop.value_or(0), index);
  Answered(r, index);
  if (reordered) {
    ++FTotal.Reordered;
    ++FInterval.Reordered;
  }
  return reordered ? TReplyKind::Reordered : TReplyKind::Fresh;
}

void TSessionBook::Answered(const TReply& r, std::uint64_t index) {
  const double rtt = MsOf((r.T4 - r.T1) - (r.T3 - r.T2));
  for (TCounts* c : {&FTotal, &FInterval}) {
    ++c->Received;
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
  CountClass(r);
}

void TSessionBook::CountClass(const TReply& r) {
  for (TCounts* c : {&FTotal, &FInterval}) {
    if (!c->Class) continue;
    TClassFigures& f = *c->Class;
    const int back = r.ArrivalTos >= 0 ? r.ArrivalTos >> 2 : -1;
    if (back >= 0) f.Back = static_cast<std::uint8_t>(back);
    if (!r.ClassOfService) continue;
    const TClassOfService& cos = *r.ClassOfService;
    ++f.Reported;
    f.AtReflector = cos.Dscp2;
    f.RemarkedForward += cos.Dscp2 != f.Asked;
    f.Kept += cos.Rp != 0;
    // RP 1: the reflector gave its reply the DSCP the packet came with.
    f.RemarkedBackward += back >= 0 && back != (cos.Rp == 0 ? cos.Dscp1 : cos.Dscp2);
  }
}

TSessionBook::TLoss TSessionBook::Loss(bool all) const {
  TLoss loss;
  loss.All = FLost + (all ? Unanswered() : 0);
  if (!FStateful) return loss;
  // The reflector had counted FMaxReflector + 1 arrivals (its copies aside) when it answered
  // FAtMaxReflector; the packets after that which did not come back gave it no sign.
  const std::uint64_t due = all ? FSent : FDue;
  std::uint64_t reached = FMaxReflector ? std::uint64_t{*FMaxReflector} + 1 : 0;
  reached -= std::min(reached, FForwardCopies);
  const std::uint64_t upTo = FMaxReflector ? std::max(due, FAtMaxReflector + 1) : due;
  loss.Forward = std::min(loss.All, upTo - std::min(upTo, reached));
  return loss;
}

TSessionFigures TSessionBook::Figures(const TCounts& c, const TLoss& loss) const {
  TSessionFigures f;
  f.Sent = c.Sent;
  f.Received = c.Received;
  f.Duplicates = c.Duplicates;
  f.Reordered = c.Reordered;
  f.Late = c.Late;
  f.Lost = loss.All;
  if (FStateful) {
    f.LostForward = loss.Forward;
    f.LostBackward = loss.All - loss.Forward;
  }
  f.Rtt = c.Rtt.Summary();
  f.Forward = c.Forward.Summary();
  f.Backward = c.Backward.Summary();
  if (c.IpdvCount > 0) f.IpdvMs = c.IpdvSum / static_cast<double>(c.IpdvCount);
  f.JitterMs = FJitter;
  f.Class = c.Class;
  return f;
}

TSessionFigures TSessionBook::TakeInterval(std::int64_t monoNs, bool final) {
  Expire(monoNs);
  while (final && FDue < FSent) Due();
  const TLoss now = Loss(false);
  // What the interval adds to the loss reported so far, split so that its parts add up to it:
  // an estimate of direction never takes back what an earlier interval said.
  TLoss added;
  added.All = now.All - FReported.All;
  added.Forward =
      std::min(added.All, now.Forward > FReported.Forward ? now.Forward - FReported.Forward : 0);
  FReported.All = now.All;
  FReported.Forward += added.Forward;
  TSessionFigures f = Figures(FInterval, added);
  FInterval.Clear();
  return f;
}

TSessionFigures TSessionBook::Total() const { return Figures(FTotal, Loss(true)); }

}  // namespace quillmere::stamp
