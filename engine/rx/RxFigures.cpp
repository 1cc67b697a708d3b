// SPDX-License-Identifier: MIT
#include "rx/RxFigures.h"

#include <algorithm>
#include <utility>

#include "wire/Frame.h"

namespace quillmere {

TStreamCounts SumOf(const std::vector<TSenderFigures>& senders) {
  TStreamCounts sum;
  for (const TSenderFigures& s : senders) sum += s.Counts;
  return sum;
}

namespace {

void Add(TRunAnswer& a, const TSenderFigures& s) {
  a.Lost += s.LostTotal;
  a.Expected += s.Counts.Expected;
  if (s.JitterMs) {
    const std::uint64_t weight = std::max<std::uint64_t>(s.Counts.Received, 1);
    a.JitterWeighted += *s.JitterMs * static_cast<double>(weight);
    a.JitterWeight += weight;
  }
  if (!s.Span) return;
  const TSenderSpan& span = *s.Span;
  // The first arrival of a span opens it: only those after it count for its rate.
  const std::uint64_t after = span.Datagrams > 0 ? span.Datagrams - 1 : 0;
  const std::uint64_t payload = span.PayloadBytes - span.FirstPayloadBytes;
  const bool v6 = s.Address.IsV6();
  if (!a.Heard || span.FirstNs < a.FirstNs) {
    // An earlier first arrival opens the run's span: the one that opened it so far now counts.
    if (a.Heard) {
      a.Datagrams += 1;
      a.PayloadBytes += a.FirstPayload;
      a.FrameBytes += a.FirstFrame;
    }
    a.FirstNs = span.FirstNs;
    a.FirstPayload = span.FirstPayloadBytes;
    a.FirstFrame = FrameBytesOf(span.FirstPayloadBytes, v6);
  } else {
    a.Datagrams += 1;
    a.PayloadBytes += span.FirstPayloadBytes;
    a.FrameBytes += FrameBytesOf(span.FirstPayloadBytes, v6);
  }
  a.LastNs = std::max(a.LastNs, span.LastNs);
  a.Datagrams += after;
  a.PayloadBytes += payload;
  a.FrameBytes += payload + after * static_cast<std::uint64_t>(FrameOverheadOf(v6));
  a.Heard = true;
}

std::optional<double> SpanMbps(const TRunAnswer& a, std::uint64_t bytes) {
  if (!a.Heard || a.LastNs <= a.FirstNs) return std::nullopt;
  return static_cast<double>(static_cast<long double>(bytes) * 8000.0L /
                             static_cast<long double>(a.LastNs - a.FirstNs));
}

}  // namespace

std::optional<double> TRunAnswer::LossPct() const {
  if (Expected == 0) return std::nullopt;
  return static_cast<double>(Lost) * 100.0 / static_cast<double>(Expected);
}

std::optional<double> TRunAnswer::FrameMbps() const { return SpanMbps(*this, FrameBytes); }
std::optional<double> TRunAnswer::PayloadMbps() const { return SpanMbps(*this, PayloadBytes); }

std::optional<double> TRunAnswer::JitterMs() const {
  if (JitterWeight == 0) return std::nullopt;
  return JitterWeighted / static_cast<double>(JitterWeight);
}

TRunAnswer AnswerOf(const TSenderFigures& sender) {
  TRunAnswer answer;
  Add(answer, sender);
  return answer;
}

TRunAnswer AnswerOf(const std::vector<TSenderFigures>& senders) {
  TRunAnswer answer;
  for (const TSenderFigures& s : senders) Add(answer, s);
  return answer;
}

TIntervalReport EverydayFigures(const TRxInterval& r) {
  TIntervalReport everyday;
  static_cast<TIntervalCounts&>(everyday) = r;
  everyday.Interval = r.Interval;
  everyday.Rate = r.FrameMbps();
  everyday.Loss = r.Loss;
  return everyday;
}

TRxInterval TPublishedRxFigures::Report() const {
  std::lock_guard guard(FLock);
  return FReport;
}

TRxSummary TPublishedRxFigures::Summary() const {
  std::lock_guard guard(FLock);
  return FSummary;
}

void TPublishedRxFigures::Publish(TRxInterval report) {
  // The old list is freed after the lock is let go.
  std::lock_guard guard(FLock);
  std::swap(FReport, report);
}

void TPublishedRxFigures::PublishSummary(TRxSummary summary) {
  std::lock_guard guard(FLock);
  std::swap(FSummary, summary);
}

}  // namespace quillmere
