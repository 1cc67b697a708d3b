// SPDX-License-Identifier: MIT
#include "tx/TxLoop.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "Endpoint.h"
#include "SockError.h"
#include "WallClock.h"
#include "tx/TxPath.h"

namespace quillmere {
namespace {

// The most UDP payload one IPv4 datagram carries: a segmented buffer cannot be longer.
constexpr std::size_t MaxSegmentedBytes = 65507;

// Errors by which the kernel or the device turns a segmented buffer down as such.
bool RefusesSegmentation(int error) {
  return error == EIO || error == EINVAL || error == EMSGSIZE || error == EOPNOTSUPP;
}

// What an ICMP error about an earlier datagram makes a connected socket's next send fail with.
bool LeftByIcmp(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == ENOPROTOOPT;
}

std::string SegmentationError(int error) {
  return "UDP segmentation offload refused: " + std::generic_category().message(error);
}

}  // namespace

TTxConfig TxConfigOf(const TTestSettings& s) {
  TTxConfig c{s.FrameSize - FrameOverheadOf(RunFamily(s) == AF_INET6),
              s.PacketRate,
              s.RefreshTime * 1000,
              s.LocalAddr,
              s.DestAddr,
              s.Batch,
              s.Gso,
              s.Timestamps,
              s.Idle != TIdle::Spin};
  c.GsoWhereTaken = s.GsoWhereTaken;
  c.Path = s.Path;
  c.SendErrors = s.SendErrors;
  c.BurstMs = s.BurstMs;
  if (c.Timestamps && *c.Timestamps != TStampScale::Monotonic) c.HostTag = HostTagOfThisHost();
  return c;
}

TTxLoop::TTxLoop(TTxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out)
    : FConfig(std::move(config)),
      FSockets(sockets),
      FClock(clock),
      FOut(out),
      FPerMs(static_cast<double>(FConfig.PacketRate) / 1000.0) {}

TTxLoop::~TTxLoop() {
  if (FSocket >= 0) FSockets.Close(FSocket);
}

bool TTxLoop::SetUp() {
  sockaddr_in broadcast{};
  broadcast.sin_family = AF_INET;
  broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const auto port = static_cast<std::uint16_t>(FConfig.Path.Port);
  FDest = EndpointOf(FConfig.DestAddr, port, broadcast);
  // The system picks the source port unless the run names one.
  const auto sourcePort = static_cast<std::uint16_t>(FConfig.Path.SourcePort);
  const TSockAddress local =
      EndpointOf(FConfig.LocalAddr, sourcePort, AnyAddress(FDest.Family(), sourcePort));
  FSocket = FSockets.Socket(FDest.Family());
  if (FSocket < 0) return FailSetUp(FFailure, {"Init Sock Error", SystemReason(errno)});
  // The transmitter sets its message before it closes the socket.
  if (FSockets.SetBroadcast(FSocket) != 0) {
    FailSetUp(FFailure, {"Set Sock Option Error", SystemReason(errno)});
    FSockets.Close(std::exchange(FSocket, -1));
    return false;
  }
  if (FSockets.Bind(FSocket, local) != 0) {
    FailSetUp(FFailure, {"Bind Sock Error", SystemReason(errno, AddressText(local))});
    FSockets.Close(std::exchange(FSocket, -1));
    return false;
  }
  TSockFailure path = SetUpSendPath(FSockets, FSocket, FConfig.Path, FDest);
  if (path.Text.empty()) path = CheckGroupRoute(FSockets, FConfig.Path, FDest);
  if (!path.Text.empty()) {
    FailSetUp(FFailure, std::move(path));
    FSockets.Close(std::exchange(FSocket, -1));
    return false;
  }
  FPerCall = std::clamp<std::size_t>(static_cast<std::size_t>(FConfig.Batch), 1, MaxSendBatch);
  if (!SetUpSegmentation(local)) return false;
  const auto length = static_cast<std::size_t>(FConfig.PayloadLen);
  // Best effort: a socket without the error queue sends as before, only without the count.
  if (FConfig.SendErrors) FSockets.SetSendErrors(FSocket);
  // A fixed peer saves the kernel a route lookup for every datagram. Best effort: without it
  // each send names the destination, and a destination without a route refuses them as ever.
  // Not where reports come back, which may come from another address of the receiver.
  FConnected = FConfig.Cookie == 0 && FSockets.Connect(FSocket, FDest) == 0;
  FSlots.assign(FPerCall * length, 0);
  if (FConfig.Cookie != 0 && FConfig.PayloadLen >= MinCookiePayload) {
    for (std::size_t i = 0; i < FPerCall; ++i)
      WriteCookie(FSlots.data() + i * length, FConfig.Cookie);
  }
  const bool wall = FConfig.Timestamps && *FConfig.Timestamps != TStampScale::Monotonic;
  FStamps = FConfig.Timestamps;
  if (FConfig.Cookie != 0 ||
      FConfig.PayloadLen < (wall ? MinWallStampedPayload : MinStampedPayload))
    FStamps.reset();
  if (FStamps && wall) {
    for (std::size_t i = 0; i < FPerCall; ++i)
      WriteWallMarker(FSlots.data() + i * length, *FStamps == TStampScale::Tai, FConfig.HostTag);
  }

  FTotal = 0;
  FForgiven = 0;
  FFellBehind = false;
  FRunElapsed = 0;
  FCount = 0;
  FRefused = 0;
  FUnreachable = 0;
  FLastTick = FIntervalStart = FClock.GetTickCount();
  return true;
}

bool TTxLoop::SetUpSegmentation(const TSockAddress& local) {
  // A path chosen for its cost must not change what the link carries: only where the kernel
  // cuts the buffer into the datagrams before the device.
  FGso = FConfig.Gso || (FConfig.GsoWhereTaken && !FSockets.SegmentsPassTheDevice(local, FDest));
  if (FGso) {
    if (const int error = FSockets.SetSegmentSize(FSocket, FConfig.PayloadLen); error != 0) {
      FGso = false;
      if (FConfig.Gso) {
        FailSetUp(FFailure, {SegmentationError(error), {}});
        FSockets.Close(std::exchange(FSocket, -1));
        return false;
      }
    }
  }
  if (FGso) {
    const auto length = static_cast<std::size_t>(FConfig.PayloadLen);
    FPerCall = std::max<std::size_t>(
        1, std::min({FPerCall, FSockets.SegmentLimit(), MaxSegmentedBytes / length}));
  }
  FOut.NoteSendPath(FGso ? TSendPath::Gso : FPerCall > 1 ? TSendPath::Batch : TSendPath::Single);
  return true;
}

void TTxLoop::StopSegmenting() {
  FGso = false;
  FSockets.SetSegmentSize(FSocket, 0);
  FOut.NoteSendPath(TSendPath::Batch);
}

std::uint64_t TTxLoop::Target(std::uint64_t elapsedMs) const {
  // Extended precision, ties to even: the per-millisecond double lies just above the exact
  // quotient for rates such as 1 and 10, and that must move the target up at exactly n.5 ms.
  return static_cast<std::uint64_t>(llrintl(static_cast<long double>(elapsedMs) * FPerMs));
}

std::uint64_t TTxLoop::BurstSpacing() const {
  return static_cast<std::uint64_t>(std::max(FConfig.BurstMs, 1));
}

std::uint64_t TTxLoop::BurstTarget(std::uint64_t elapsedMs) const {
  return Target(elapsedMs - elapsedMs % BurstSpacing());
}

std::size_t TTxLoop::Due(std::uint32_t now) {
  FRunElapsed += static_cast<std::uint32_t>(now - FLastTick);
  FLastTick = now;
  if (FConfig.PacketRate == 0) return FPerCall;
  const std::uint64_t target = BurstTarget(FRunElapsed) - FForgiven;
  if (target <= FTotal) return 0;
  if (FConfig.MaxBehind != 0 && target - FTotal > FConfig.MaxBehind) {
    // The one due now goes; the schedule moves on from here, at the same rate.
    FForgiven += target - FTotal - 1;
    FFellBehind = true;
    return 1;
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(target - FTotal, FPerCall));
}

bool TTxLoop::Pass() {
  const std::uint32_t start = FClock.GetTickCount();
  const std::size_t due = Due(start);
  if (due > 0) Send(due);
  if (FConfig.Sleeps && FConfig.PacketRate > 0 && due > 0) CatchUp(start);
  const std::uint32_t elapsed = FClock.GetTickCount() - FIntervalStart;
  if (elapsed > static_cast<std::uint32_t>(FConfig.RefreshMs)) EndInterval(elapsed);
  return due > 0;
}

void TTxLoop::CatchUp(std::uint32_t start) {
  // Up to this pass's target only, so that the pass ends however fast the target grows; and
  // never past the interval's end or MaxIdleSleepMs, so that a backlog beyond what the host
  // can send neither stretches an interval nor keeps a stop waiting.
  const std::uint64_t target = BurstTarget(FRunElapsed) - FForgiven;
  const auto refresh = static_cast<std::uint32_t>(FConfig.RefreshMs);
  while (FTotal < target && !FFailed) {
    const std::uint32_t now = FClock.GetTickCount();
    if (now - start >= MaxIdleSleepMs || now - FIntervalStart > refresh) break;
    const std::uint64_t before = FTotal;
    Send(static_cast<std::size_t>(std::min<std::uint64_t>(target - FTotal, FPerCall)));
    if (FTotal == before) break;  // not ready: the next pass tries again
  }
}

void TTxLoop::Send(std::size_t count) {
  const auto length = static_cast<std::size_t>(FConfig.PayloadLen);
  const bool stamped = FStamps.has_value();
  // One reading for one call: its datagrams leave together.
  const std::uint64_t stamp = !stamped ? 0
                              : *FStamps == TStampScale::Monotonic
                                  ? FClock.GetNanoseconds()
                                  : FClock.GetWallNanoseconds(*FStamps == TStampScale::Tai);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* datagram = FSlots.data() + i * length;
    WriteDatagramHeader(datagram, static_cast<std::uint32_t>(FTotal + 1 + i), FConfig.PayloadLen);
    if (stamped) StoreLE64(datagram + StampOffset, stamp);
  }
  TSendOutcome outcome = Call(count);
  if (outcome.Refused > 0 && FConnected && !FConfig.SendErrors && LeftByIcmp(outcome.Error)) {
    // A connected socket hands an earlier datagram's ICMP error to the next send, which then
    // sends nothing; an unconnected one never heard of it, so these go once more, as they
    // would have gone there.
    outcome = Call(count);
  }
  if (FGso && !FConfig.Gso && count > 1 && outcome.Refused > 0 &&
      RefusesSegmentation(outcome.Error)) {
    // A path chosen for its cost alone: nothing went out, so the same datagrams go as a batch.
    StopSegmenting();
    outcome = FSockets.SendMany(FSocket, FSlots.data(), length, count, FDest);
  }
  if (outcome.Refused > 0 && FConfig.SendErrors && TakeSendErrors() > 0) {
    // The kernel hands an earlier datagram's ICMP error to the next send, which then sends
    // nothing: these go again with their numbers, so the counts stay those of the wire.
    outcome = {outcome.Taken, 0, 0};
  }
  // A refused datagram's number is used up, so a receiver counts it as lost; it is not in the
  // sent rate. Datagrams that were not tried keep their numbers for the next call.
  FTotal += outcome.Taken + outcome.Refused;
  FCount += outcome.Taken;
  if (outcome.Refused == 0) return;
  FRefused += outcome.Refused;
  FOut.NoteRefusal(outcome.Error);
  if (FGso && count > 1 && RefusesSegmentation(outcome.Error)) {
    // Sending them one by one instead would change what is measured: the run ends.
    FailSetUp(FFailure, {SegmentationError(outcome.Error), {}});
    FFailed = true;
  }
}

TSendOutcome TTxLoop::Call(std::size_t count) {
  const auto length = static_cast<std::size_t>(FConfig.PayloadLen);
  if (FGso) return FSockets.SendSegments(FSocket, FSlots.data(), length, count, FDest);
  if (count == 1) return FSockets.SendTo(FSocket, FSlots.data(), length, FDest);
  return FSockets.SendMany(FSocket, FSlots.data(), length, count, FDest);
}

std::uint64_t TTxLoop::TakeSendErrors() {
  const TSendErrors errors = FSockets.TakeSendErrors(FSocket);
  const std::uint64_t total = errors.Total();
  if (total > 0) {
    FUnreachable += total;
    FOut.NoteUnreachable(static_cast<int>(errors.Most()));
    for (std::size_t kind = 0; kind < UnreachableKinds; ++kind) {
      if (errors.Count[kind] > 0) FOut.NoteUnreachable(static_cast<int>(kind));
    }
  }
  return total;
}

void TTxLoop::Idle() {
  const std::uint32_t now = FClock.GetTickCount();
  // The first tick at which the interval check ends the interval.
  const std::uint32_t intervalEnd =
      FIntervalStart + static_cast<std::uint32_t>(FConfig.RefreshMs) + 1;
  const auto toEnd = static_cast<std::int32_t>(intervalEnd - now);
  if (toEnd <= 0) return;
  std::uint64_t wait = std::min<std::uint64_t>(static_cast<std::uint32_t>(toEnd), MaxIdleSleepMs);
  if (FConfig.PacketRate > 0) {
    // The first elapsed millisecond whose target passes the total; the estimate is off by a
    // step at most, the exact rule decides.
    const std::uint64_t elapsed = FRunElapsed + static_cast<std::uint32_t>(now - FLastTick);
    const std::uint64_t done = FTotal + FForgiven;  // on the schedule's count
    auto due = static_cast<std::uint64_t>((static_cast<long double>(done) + 0.5L) /
                                          static_cast<long double>(FPerMs));
    while (due > 0 && Target(due - 1) > done) --due;
    while (Target(due) <= done) ++due;
    // Bursts leave at whole multiples of their spacing.
    const std::uint64_t burst = BurstSpacing();
    due = (due + burst - 1) / burst * burst;
    if (due <= elapsed) return;
    wait = std::min(wait, due - elapsed);
  }
  FClock.SleepUntil(now + static_cast<std::uint32_t>(wait));
}

void TTxLoop::Finish() {
  const std::uint32_t elapsed = FClock.GetTickCount() - FIntervalStart;
  if (elapsed > 0 || FCount > 0 || FRefused > 0) EndInterval(elapsed);
}

void TTxLoop::EndInterval(std::uint32_t elapsed) {
  const auto payload = static_cast<std::uint64_t>(FConfig.PayloadLen);
  // Due before the pace's last clock step: those of the step itself go out in the passes that
  // follow it (a spinning loop's one a pass), so a met pace is never counted behind.
  const std::uint64_t target =
      FConfig.PacketRate > 0 && FRunElapsed > 0 ? BurstTarget(FRunElapsed - 1) : 0;
  // What a stall let go (MaxBehind) is no longer due.
  const std::uint64_t owed = target > FForgiven ? target - FForgiven : 0;
  const std::uint64_t behind = owed > FTotal ? owed - FTotal : 0;
  if (FConfig.SendErrors) TakeSendErrors();  // those that came after the last send too
  const auto frame = payload + static_cast<std::uint64_t>(FrameOverheadOf(FDest.IsV6()));
  FOut.Publish({elapsed, FCount, FCount * frame, FCount * payload}, 0.0,
               {FRefused, behind, FUnreachable});
  FCount = 0;
  FRefused = 0;
  FUnreachable = 0;
  FIntervalStart = FClock.GetTickCount();
}

}  // namespace quillmere
