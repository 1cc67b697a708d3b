// SPDX-License-Identifier: MIT
#include "workers/TxStreams.h"

#include <algorithm>
#include <vector>

#include "Endpoint.h"

namespace quillmere {
namespace {

// Tries for consecutive free ports.
constexpr int PortTries = 32;

// The first of `count` consecutive source ports that are free now, starting at one that the
// system picks, so that a receiver's threads (which spread by source port) get one stream
// each; 0 when none were found. The ports are free again on return: each stream binds its own.
std::int32_t FreeConsecutivePorts(TSockApi& sockets, const TTestSettings& s, std::int32_t count) {
  const int family = RunFamily(s);
  for (int attempt = 0; attempt < PortTries; ++attempt) {
    std::vector<int> held;
    std::int32_t first = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const int fd = sockets.Socket(family);
      if (fd < 0) break;
      held.push_back(fd);
      const auto port = static_cast<std::uint16_t>(i == 0 ? 0 : first + i);
      const TSockAddress local = EndpointOf(s.LocalAddr, port, AnyAddress(family, port));
      if ((i > 0 && first + i > 65535) || sockets.Bind(fd, local) != 0) break;
      if (i == 0) first = sockets.BoundPort(fd);
      if (first == 0) break;
      if (i + 1 == count) {
        for (const int h : held) sockets.Close(h);
        return first;
      }
    }
    for (const int h : held) sockets.Close(h);
  }
  return 0;
}

}  // namespace

TTxStreams::TTxStreams(const TTestSettings& settings, std::int32_t streams, const TWorkerEnv& env)
    : FMerger(static_cast<std::size_t>(std::max(streams, 0))) {
  // The segment limit's probe holds two ephemeral ports for a moment: taken before any stream
  // binds its own, so that a narrow port range still has one for every stream.
  if (settings.Gso) env.Sockets->SegmentLimit();
  const std::int32_t first = streams > 1 && settings.Path.SourcePort == 0
                                 ? FreeConsecutivePorts(*env.Sockets, settings, streams)
                                 : 0;
  for (std::int32_t i = 0; i < streams; ++i) {
    TTestSettings own = settings;
    if (first != 0) own.Path.SourcePort = first + i;
    own.PacketRate = settings.PacketRate / streams + (i < settings.PacketRate % streams ? 1 : 0);
    FWorkers.push_back(TTxSock::Create(std::move(own), env));
  }
}

TIntervalReport TTxStreams::Report() {
  for (std::size_t i = 0; i < FWorkers.size(); ++i) {
    const TIntervalReport r = FWorkers[i]->Report();
    FMerger.Note(i, r, r.Interval);
  }
  std::uint64_t next = 0;
  const std::vector<TIntervalReport> parts =
      FMerger.Next([this](std::size_t i) { return FStopping && FWorkers[i]->Finished(); }, next);
  if (parts.empty()) return FLast;
  TIntervalReport sum;
  sum.Interval = next;
  sum.Loss = 0.0;
  sum.Path = TSendPath::Gso;
  for (const TIntervalReport& r : parts) {
    sum.AddAlongside(r);
    sum.Refused += r.Refused;
    sum.Behind += r.Behind;
    sum.Unreachable += r.Unreachable;
    // The slowest path that any stream ran.
    sum.Path = std::min(sum.Path, r.Path);
  }
  sum.Rate = sum.FrameMbps();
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

std::uint32_t TTxStreams::UnreachableSeen() const {
  std::uint32_t seen = 0;
  for (const auto& w : FWorkers) seen |= w->UnreachableSeen();
  return seen;
}

TSendPath TTxStreams::Path() const {
  TSendPath path = TSendPath::Gso;
  for (const auto& w : FWorkers) path = std::min(path, w->Report().Path);
  return path;
}

void TTxStreams::RequestStopWithLastInterval() {
  FStopping = true;
  for (const auto& w : FWorkers) w->RequestStopWithLastInterval();
}

}  // namespace quillmere
