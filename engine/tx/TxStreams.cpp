#include "tx/TxStreams.h"

#include <algorithm>

namespace quillmere {

TTxStreams::TTxStreams(const TTestSettings& settings, std::int32_t streams, const TWorkerEnv& env) {
  for (std::int32_t i = 0; i < streams; ++i) {
    TTestSettings own = settings;
    own.PacketRate = settings.PacketRate / streams + (i < settings.PacketRate % streams ? 1 : 0);
    FWorkers.push_back(TTxSock::Create(std::move(own), env));
  }
  FPending.resize(FWorkers.size());
  FSeen.resize(FWorkers.size());
}

TIntervalReport TTxStreams::Report() {
  for (std::size_t i = 0; i < FWorkers.size(); ++i) {
    const TIntervalReport r = FWorkers[i]->Report();
    if (r.Interval > FSeen[i]) {
      FSeen[i] = r.Interval;
      FPending[i][r.Interval] = r;
    }
  }
  // The earliest interval not yet summed; a running stream that has not reached it holds it.
  std::uint64_t next = 0;
  for (const auto& pending : FPending) {
    if (!pending.empty() && (next == 0 || pending.begin()->first < next))
      next = pending.begin()->first;
  }
  if (next == 0) return FLast;
  for (std::size_t i = 0; i < FWorkers.size(); ++i) {
    if (FSeen[i] < next && !(FStopping && FWorkers[i]->Finished())) return FLast;
  }
  TIntervalReport sum;
  sum.Interval = next;
  sum.Loss = 0.0;
  for (const auto& pending : FPending) {
    const auto found = pending.find(next);
    if (found == pending.end()) continue;
    const TIntervalReport& r = found->second;
    sum.AddAlongside(r);
    sum.Refused += r.Refused;
    sum.Behind += r.Behind;
    sum.Unreachable += r.Unreachable;
  }
  sum.Rate = sum.FrameMbps();
  for (auto& pending : FPending) pending.erase(pending.begin(), pending.upper_bound(next));
  FLast = sum;
  return FLast;
}

bool TTxStreams::AnyFinished() const {
  return std::any_of(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return w->Finished(); });
}

bool TTxStreams::Finished() const {
  return std::all_of(FWorkers.begin(), FWorkers.end(), [](const auto& w) { return w->Finished(); });
}

int TTxStreams::RefusalError() const {
  for (const auto& w : FWorkers) {
    if (const int error = w->RefusalError(); error != 0) return error;
  }
  return 0;
}

TSockFailure TTxStreams::Failure() const {
  for (const auto& w : FWorkers) {
    if (TSockFailure failure = w->Failure(); !failure.Text.empty()) return failure;
  }
  return {};
}

int TTxStreams::UnreachableKind() const {
  for (const auto& w : FWorkers) {
    if (const int kind = w->UnreachableKind(); kind >= 0) return kind;
  }
  return -1;
}

void TTxStreams::RequestStopWithLastInterval() {
  FStopping = true;
  for (const auto& w : FWorkers) w->RequestStopWithLastInterval();
}

}  // namespace quillmere
