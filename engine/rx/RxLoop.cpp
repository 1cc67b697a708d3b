// SPDX-License-Identifier: MIT
#include "rx/RxLoop.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "IpAddress.h"
#include "SockError.h"
#include "WallClock.h"

namespace quillmere {
namespace {

// The sequence and the length field: what a datagram shorter than a 54-byte frame lacks.
constexpr std::size_t HeaderBytes = 8;

// A closing datagram: its marker, and the next number after the last one it names.
bool IsClosing(const std::uint8_t* head, std::size_t have) {
  return IsEndMark(head, have) && ReadSequence(head) == LoadLE32(head + EndMarkLastOffset) + 1u;
}

}  // namespace

TRxConfig RxConfigOf(const TTestSettings& s) {
  TRxConfig c{s.RefreshTime * 1000, s.LocalAddr, s.Batch, s.Gro, s.Idle, s.Report, s.ReusePort};
  c.Path = s.Path;
  c.ClocksSynced = s.ClocksSynced;
  c.HostTag = HostTagOfThisHost();
  c.TaiOffset = TaiOffsetOfThisHost();
  c.StreamEdges = s.StreamEdges;
  return c;
}

TRxLoop::TRxLoop(TRxConfig config, TSockApi& sockets, TClock& clock, TPublishedFigures& out,
                 TPublishedRxFigures& report)
    : FConfig(std::move(config)), FSockets(sockets), FClock(clock), FOut(out), FReport(report) {}

TRxLoop::~TRxLoop() {
  if (FSocket < 0) return;
  if (FJoined) LeaveGroup(FSockets, FSocket, FConfig.Path, FPathInterface);
  FSockets.Close(FSocket);
}

bool TRxLoop::SetUp() {
  int family = ReceiveFamily(FConfig.Path, FConfig.LocalAddr);
  // A host without IPv6 still receives IPv4 when no address asked for IPv6; where IPv6 is off,
  // on an IPv4 socket, which the kernel serves faster than a socket of both families.
  const bool either = FConfig.Path.Family == TFamily::Either && FConfig.LocalAddr.empty() &&
                      FConfig.Path.Group.empty();
  if (either && family == AF_INET6 && FSockets.IPv6Off()) family = AF_INET;
  FSocket = FSockets.Socket(family);
  if (FSocket < 0 && either && errno == EAFNOSUPPORT) FSocket = FSockets.Socket(family = AF_INET);
  if (FSocket < 0) return FailSetUp(FFailure, {"Init Sock Error", SystemReason(errno)});
  if (family == AF_INET6 && FSockets.SetV6Only(FSocket, !either) != 0) {
    const int error = errno;
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, {"Set Socket Option Error", SystemReason(error)});
  }
  // The receiver closes the socket before it sets its message.
  if (FSockets.SetBroadcast(FSocket) != 0) {
    const int error = errno;
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, {"Set Socket Option Error", SystemReason(error)});
  }
  if (FConfig.ReusePort > 0 && FSockets.SetReusePort(FSocket) != 0) {
    const int error = errno;
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, {"Set Socket Option Error", SystemReason(error)});
  }
  const bool fast = FConfig.Gro || FConfig.Batch > 1;
  FSockets.SetReceiveBuffer(FSocket, fast ? FastReceiveQueueBytes : ReceiveQueueBytes);
  if (FConfig.Gro && FSockets.SetReceiveOption(FSocket, TReceiveOption::Gro, true) != 0) {
    const std::string reason = std::strerror(errno);
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, {"UDP_GRO Error: " + reason, {}});
  }
  if (TSockFailure path = SetUpReceivePath(FSockets, FSocket, FConfig.Path, &FPathInterface);
      !path.Text.empty()) {
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, std::move(path));
  }
  const TSockAddress local = ReceiveAddress(FConfig.Path, FConfig.LocalAddr, family);
  if (FSockets.Bind(FSocket, local) != 0) {
    const int error = errno;
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, {"Bind Socket Error", SystemReason(error, AddressText(local))});
  }
  // A group that already has the program keeps it; each thread gives it all the same, since
  // none knows whether it bound first.
  if (FConfig.ReusePort > 1 && FSockets.SpreadBySourcePort(FSocket, FConfig.ReusePort) != 0) {
    const int error = errno;
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, {"Set Socket Option Error", SystemReason(error)});
  }
  if (TSockFailure join = JoinGroup(FSockets, FSocket, FConfig.Path, FPathInterface);
      !join.Text.empty()) {
    FSockets.Close(std::exchange(FSocket, -1));
    return FailSetUp(FFailure, std::move(join));
  }
  FJoined = !FConfig.Path.Group.empty();
  const std::int32_t batch = std::clamp(FConfig.Batch, 1, FConfig.Gro ? MaxGroBatch : MaxBatch);
  FSlot = FConfig.Gro ? GroBufferSize : DatagramBufferSize;
  FBuffers.assign(FSlot * static_cast<std::size_t>(batch), 0);
  FFacts.assign(static_cast<std::size_t>(batch), TReceived{});
  FDrops = FRunDropsAtStart = FSockets.QueueDrops(FSocket).value_or(0);
  LookForInterface();
  FIntervalStart = FClock.GetTickCount();
  FRunStartNs = FClock.GetNanoseconds();
  return true;
}

void TRxLoop::Pass() {
  // The facts cost the kernel time: asked for only while they are needed.
  const bool facts = FConfig.Gro || FArrivalTimes || !FInterfaceSeen || FIpFields;
  const int got = FSockets.ReceiveMany(FSocket, FBuffers.data(), FSlot, FFacts.data(),
                                       static_cast<int>(FFacts.size()), facts);
  if (FConfig.Report) FNow = FClock.GetTickCount();
  // One reading for what one call took: when each sender was heard, and the gap between
  // arrivals that the idle goes by.
  if (got > 0) {
    const std::uint64_t now = FClock.GetNanoseconds();
    FNowNs = now - FRunStartNs;
    FIdle.Took(now, got);
  }
  for (int i = 0; i < got; ++i) {
    const TReceived& facts = FFacts[static_cast<std::size_t>(i)];
    const std::uint8_t* data = FBuffers.data() + static_cast<std::size_t>(i) * FSlot;
    if (facts.Interface != 0 && !FInterfaceSeen) {
      FInterface = facts.Interface;
      FInterfaceSeen = true;
      // The kernel works the interface out for every datagram while the option is on.
      FSockets.SetReceiveOption(FSocket, TReceiveOption::PacketInfo, false);
    }
    const std::size_t have = std::min(facts.Length, FSlot);
    if (facts.SegmentSize == 0) {
      Take(data, have, facts.Length, facts);
      continue;
    }
    // A coalesced buffer: consecutive datagrams of the segment size, the last one shorter.
    for (std::size_t at = 0; at < have; at += facts.SegmentSize) {
      const std::size_t length = std::min<std::size_t>(facts.SegmentSize, have - at);
      Take(data + at, length, length, facts);
    }
  }
  if (FConfig.Report) FReporter.Quiet(FSocket, FSenders, FNow, 0, FDrops - FRunDropsAtStart);
  const std::uint32_t elapsed = FClock.GetTickCount() - FIntervalStart;
  const auto refresh = static_cast<std::uint32_t>(FConfig.RefreshMs);
  if (elapsed > refresh) {
    EndInterval(elapsed);
  } else if (got < static_cast<int>(FFacts.size())) {
    // The queue is empty (a call that asks for more than it gets has drained it). Wakes by the
    // first reading past the refresh time, when the interval ends.
    const auto toEnd = static_cast<std::int32_t>(refresh - elapsed + 1);
    FIdle.Rest(FSocket, std::min(toEnd, MaxIdleWaitMs));
  }
}

void TRxLoop::Take(const std::uint8_t* data, std::size_t have, std::size_t length,
                   const TReceived& facts) {
  // The fields as a short datagram gives them: the bytes it lacks read as zero.
  std::uint8_t head[MinCookiePayload] = {};
  const std::size_t headBytes = std::min(have, sizeof head);
  std::memcpy(head, data, headBytes);
  // The end of a stream, not a datagram of it: neither in the rate nor received.
  if (FConfig.StreamEdges && IsClosing(head, headBytes)) {
    FSenders.End(facts.From, LoadLE32(head + EndMarkLastOffset));
    return ForgetGone();
  }
  // Counted at its own length whatever its length field says: a field may lie.
  const bool malformed = length < HeaderBytes || ReadLengthField(head) != length;
  ++FCounts.Datagrams;
  FCounts.PayloadBytes += length;
  FCounts.FrameBytes += length + static_cast<std::size_t>(FrameOverheadOf(facts.From.IsV6()));
  FMalformed += malformed ? 1 : 0;
  // Too short for a number: counted for the rate, part of no sender's numbering.
  if (length < 4) return;
  TSenderStream* const stream = FSenders.Arrive(facts.From, ReadSequence(head));
  FHeard = true;
  ForgetGone();
  // Turned away by a full table: counted as a forgotten sender's.
  if (stream == nullptr) return;
  if (malformed) stream->CountMalformed();
  if (FIpFields) stream->NoteFields(facts.Tos, facts.Ttl, FConfig.Path.ExpectDscp);
  stream->Heard(FNowNs, length);
  const std::uint64_t cookie = ReadCookie(head, headBytes);
  if (FConfig.Report && cookie != 0 && FSenders.LastEstablished())
    FReporter.Heard(facts.From, length, ReadLengthField(head), cookie, FNow);
  if (cookie != 0 || have < static_cast<std::size_t>(MinStampedPayload)) return;
  // A stamped datagram is long enough to be read in place.
  TakeStamp(*stream, data, have, facts.ArrivalNs);
}

void TRxLoop::ForgetGone() {
  if (!FConfig.Report) return;
  if (const auto gone = FSenders.TakeGone()) FReporter.Forget(*gone);
}

void TRxLoop::TakeStamp(TSenderStream& stream, const std::uint8_t* data, std::size_t have,
                        std::uint64_t arrivedNs) {
  const std::uint64_t sent = LoadLE64(data + StampOffset);
  if (sent == 0) return;
  if (!FArrivalTimes) {
    FArrivalTimes = true;
    FSockets.SetReceiveOption(FSocket, TReceiveOption::ArrivalTimes, true);
  }
  // The kernel's arrival time (CLOCK_REALTIME), so that the delay is the network's.
  if (arrivedNs == 0) return;
  stream.Stamp(sent, arrivedNs);
  const std::uint8_t marker = ReadWallMarker(data, have);
  if (marker == 0) return stream.BlockDelay(TDelayBlock::Monotonic);
  const TStampScale scale = marker == TaiMarker[1] ? TStampScale::Tai : TStampScale::Utc;
  const bool here = FConfig.HostTag != 0 && ReadHostTag(data) == FConfig.HostTag;
  if (!here && !FConfig.ClocksSynced) return stream.BlockDelay(TDelayBlock::OtherHost);
  // The arrival on the stamp's scale: TAI is UTC plus this host's offset.
  const std::int64_t taiOffset = scale == TStampScale::Tai ? FConfig.TaiOffset : 0;
  if (scale == TStampScale::Tai && taiOffset == 0) return stream.BlockDelay(TDelayBlock::NoTai);
  const std::uint64_t arrived = arrivedNs + static_cast<std::uint64_t>(taiOffset * 1000000000);
  if (!FSenders.AdmitDelays(stream)) return stream.BlockDelay(TDelayBlock::TooMany);
  stream.Delay(static_cast<std::int64_t>(arrived - sent));
}

void TRxLoop::EndInterval(std::uint32_t elapsed) {
  TRxInterval r;
  static_cast<TIntervalCounts&>(r) = FCounts;
  r.Ms = elapsed;
  r.Interval = ++FInterval;
  r.Malformed = FMalformed;
  r.Heard = FHeard;
  const TIntervalLoss loss = FSenders.TakeInterval(r.Senders);
  r.Loss = loss.All.Percent(r.Datagrams);
  r.Streams = loss.Streams;
  r.Forgotten = FSenders.TakeForgotten(r.Dropped);
  if (const auto speed = FSockets.LinkSpeedMbps(FInterface)) {
    r.LinkPct = r.WireMbps() / *speed * 100.0;
  }
  // The socket's own count: exact at the interval's end.
  const std::uint32_t drops = FSockets.QueueDrops(FSocket).value_or(FDrops);
  r.QueueDrops = drops - FDrops;
  FDrops = drops;
  if (FConfig.Report)
    FReporter.IntervalEnd(FSocket, FSenders, r.Senders, elapsed, r.QueueDrops,
                          FDrops - FRunDropsAtStart);
  FOut.Publish(r, r.Loss);
  FRunMs += elapsed;
  FRunDatagrams += r.Datagrams;
  FRunMalformed += r.Malformed;
  FReport.Publish(std::move(r));
  FCounts = {};
  FMalformed = 0;
  LookForInterface();  // again in every interval
  FIntervalStart = FClock.GetTickCount();
}

void TRxLoop::LookForInterface() {
  // A kernel that cannot tell leaves the figures without the link's share.
  FSockets.SetReceiveOption(FSocket, TReceiveOption::PacketInfo, true);
  FInterfaceSeen = false;
}

void TRxLoop::Finish() {
  const bool settled = FSenders.Settle();
  const std::uint32_t elapsed = FClock.GetTickCount() - FIntervalStart;
  // A number settled now belongs in an interval, however short, as it does in the summary.
  if (FCounts.Datagrams != 0 || elapsed != 0 || settled) EndInterval(elapsed);
  TRxSummary summary;
  summary.Final = true;
  summary.Ms = FRunMs;
  summary.Datagrams = FRunDatagrams;
  summary.Malformed = FRunMalformed;
  summary.QueueDrops = FDrops - FRunDropsAtStart;
  summary.Senders = FSenders.Totals();
  summary.Forgotten = FSenders.Forgotten();
  FReport.PublishSummary(std::move(summary));
}

}  // namespace quillmere
