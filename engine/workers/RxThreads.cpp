// SPDX-License-Identifier: MIT
#include "workers/RxThreads.h"

#include <algorithm>

#include "SockError.h"
#include "rx/SenderTable.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

void SortByAddress(std::vector<TSenderFigures>& senders) {
  std::sort(senders.begin(), senders.end(),
            [](const auto& a, const auto& b) { return a.From < b.From; });
}

}  // namespace

TRxInterval SumOfIntervals(const std::vector<TRxInterval>& parts) {
  if (parts.size() == 1) return parts.front();
  TRxInterval sum;
  std::optional<double> linkPct;
  for (const TRxInterval& part : parts) {
    sum.Interval = std::max(sum.Interval, part.Interval);
    sum.AddAlongside(part);
    sum.Malformed += part.Malformed;
    sum.Heard = sum.Heard || part.Heard;
    if (part.LinkPct) linkPct = linkPct.value_or(0.0) + *part.LinkPct;
    sum.QueueDrops += part.QueueDrops;
    sum.Streams += part.Streams;
    sum.Senders.insert(sum.Senders.end(), part.Senders.begin(), part.Senders.end());
    sum.Forgotten.Senders += part.Forgotten.Senders;
    sum.Forgotten.Datagrams += part.Forgotten.Datagrams;
    sum.Dropped.insert(sum.Dropped.end(), part.Dropped.begin(), part.Dropped.end());
  }
  sum.LinkPct = linkPct;
  // Each sender is on one thread: the loss over all of them, as one thread works it out.
  TCombinedLoss loss;
  for (const TSenderFigures& sender : sum.Senders) loss.Add(sender.Counts);
  sum.Loss = loss.Percent(sum.Datagrams);
  SortByAddress(sum.Senders);
  return sum;
}

TRxSummary SumOfSummaries(const std::vector<TRxSummary>& parts) {
  if (parts.size() == 1) return parts.front();
  TRxSummary sum;
  sum.Final = !parts.empty();
  for (const TRxSummary& part : parts) {
    sum.Final = sum.Final && part.Final;
    sum.Ms = std::max(sum.Ms, part.Ms);
    sum.Datagrams += part.Datagrams;
    sum.QueueDrops += part.QueueDrops;
    sum.Malformed += part.Malformed;
    sum.Senders.insert(sum.Senders.end(), part.Senders.begin(), part.Senders.end());
    sum.Forgotten.Senders += part.Forgotten.Senders;
    sum.Forgotten.Datagrams += part.Forgotten.Datagrams;
  }
  SortByAddress(sum.Senders);
  return sum;
}

TRxThreads::TRxThreads(const TTestSettings& settings, std::int32_t threads,
                       const std::vector<std::int32_t>& cpus, const TWorkerEnv& env)
    : FSockets(env.Sockets),
      FMerger(static_cast<std::size_t>(std::clamp(threads, 1, MaxReceiveThreads))) {
  threads = std::clamp(threads, 1, MaxReceiveThreads);
  if (threads > 1) {
    ClearSockError();
    FClaim = FSockets->ClaimPort(static_cast<std::uint16_t>(settings.Path.Port));
    if (FClaim < 0) {
      FailSetUp(FFailure,
                {"Bind Socket Error", "the port is in use by another receiver's threads"});
      return;
    }
  }
  for (std::int32_t i = 0; i < threads; ++i) {
    TTestSettings own = settings;
    own.ReusePort = threads > 1 ? threads : 0;
    if (!cpus.empty()) own.Cpu = cpus[static_cast<std::size_t>(i) % cpus.size()];
    FWorkers.push_back(TRxSock::Create(std::move(own), env));
  }
}

TRxThreads::~TRxThreads() {
  // The workers that still run keep their sockets; the claim only keeps strangers out.
  if (FClaim >= 0) FSockets->Close(FClaim);
}

TRxInterval TRxThreads::RxReport() {
  if (FWorkers.size() == 1) return FWorkers.front()->RxReport();
  for (std::size_t i = 0; i < FWorkers.size(); ++i) {
    const TRxInterval r = FWorkers[i]->RxReport();
    FMerger.Note(i, r, r.Interval);
  }
  std::uint64_t next = 0;
  const std::vector<TRxInterval> parts =
      FMerger.Next([this](std::size_t i) { return FStopping && FWorkers[i]->Finished(); }, next);
  if (parts.empty()) return FLast;
  FLast = SumOfIntervals(parts);
  FLast.Interval = next;
  return FLast;
}

TRxSummary TRxThreads::Summary() const {
  std::vector<TRxSummary> parts;
  for (const auto& w : FWorkers) parts.push_back(w->Summary());
  return SumOfSummaries(parts);
}

TSockFailure TRxThreads::Failure() const {
  for (const auto& w : FWorkers) {
    if (TSockFailure failure = w->Failure(); !failure.Text.empty()) return failure;
  }
  return FFailure;
}

bool TRxThreads::AnyFinished() const {
  return FWorkers.empty() ||
         std::any_of(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return w->Finished(); });
}

bool TRxThreads::Finished() const {
  return std::all_of(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return w->Finished(); });
}

void TRxThreads::RequestStopWithLastInterval() {
  FStopping = true;
  for (const auto& w : FWorkers) w->RequestStopWithLastInterval();
}

}  // namespace quillmere
