// SPDX-License-Identifier: MIT
#include "rx/RxReporter.h"

#include <arpa/inet.h>

#include "IpAddress.h"
#include "Random.h"
#include "Settings.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

bool Unicast(const TSockAddress& to) {
  if (to.Port() == 0 || to.IsAny()) return false;
  // IPv6 has no broadcast address; a group's would reach every member.
  if (to.IsV6()) return !IN6_IS_ADDR_MULTICAST(&to.V6().sin6_addr);
  const std::uint32_t host = ntohl(to.V4().sin_addr.s_addr);
  return host != INADDR_BROADCAST && !IsMulticastAddress(to.V4().sin_addr.s_addr);
}

// The network or the broadcast address of one of the host's subnets (which /31 and /32 lack).
bool SubnetEdge(std::uint32_t address, const std::vector<TLocalNet>& nets) {
  for (const TLocalNet& n : nets) {
    const std::uint32_t mask = ntohl(n.Mask);
    const std::uint32_t a = ntohl(address);
    if (mask >= 0xFFFFFFFEu || (a & mask) != (ntohl(n.Address) & mask)) continue;
    if ((a & ~mask) == 0 || (a | mask) == 0xFFFFFFFFu) return true;
  }
  return false;
}

}  // namespace

TRxReporter::TRxReporter(TSockApi& sockets, std::int32_t port, std::int32_t refreshMs)
    : FSockets(sockets),
      FPort(htons(static_cast<std::uint16_t>(port))),
      FRefreshMs(static_cast<std::uint32_t>(refreshMs)),
      FRun(RandomNonZero()) {}

bool TRxReporter::MayReportTo(const TSockAddress& to) {
  if (!Unicast(to) || to.Port() == TestPort || htons(to.Port()) == FPort) return false;
  if (to.IsV6()) return true;
  if (!FNetsRead) {
    FNets = FSockets.LocalNets();
    FNetsRead = true;
  }
  return !SubnetEdge(to.V4().sin_addr.s_addr, FNets);
}

void TRxReporter::Heard(const TSockAddress& from, std::size_t length, std::uint32_t lengthField,
                        std::uint64_t cookie, std::uint32_t nowMs) {
  const bool testDatagram = length >= 8 && length <= DatagramBufferSize && lengthField == length;
  // Known senders passed the checks before.
  if (testDatagram && (FBook.Knows(from) || MayReportTo(from)))
    FBook.Heard(from, cookie, length, nowMs);
}

void TRxReporter::IntervalEnd(int fd, const TSenderTable& table,
                              const std::vector<TSenderFigures>& senders, std::uint32_t ms,
                              std::uint64_t intervalDrops, std::uint64_t totalDrops) {
  for (const TSenderFigures& s : senders) {
    const TSenderStream* stream = table.Peek(s.Address);
    if (stream == nullptr || !FBook.Knows(s.Address)) continue;
    Send(fd, s.Address, TReportKind::Interval, ms, *stream, s.Counts, intervalDrops, totalDrops);
  }
  FBook.IntervalEnd();
  FNetsRead = false;  // addresses come and go
}

void TRxReporter::Quiet(int fd, const TSenderTable& table, std::uint32_t nowMs,
                        std::uint64_t intervalDrops, std::uint64_t totalDrops) {
  if (nowMs == FLooked) return;
  FLooked = nowMs;
  for (const TSockAddress& to : FBook.Quiet(nowMs)) {
    const TSenderStream* stream = table.Peek(to);
    if (stream == nullptr) continue;
    Send(fd, to, TReportKind::StreamEnd, FRefreshMs, *stream, stream->Interval(), intervalDrops,
         totalDrops);
  }
}

void TRxReporter::Send(int fd, const TSockAddress& to, TReportKind kind, std::uint32_t ms,
                       const TSenderStream& stream, const TStreamCounts& interval,
                       std::uint64_t intervalDrops, std::uint64_t totalDrops) {
  const std::uint32_t number = FBook.Next(to);
  if (number == 0) return;  // it has not sent enough for a report
  TRxReport report =
      MakeReport(kind, number, ms, stream, interval, intervalDrops, totalDrops, FBook.CookieOf(to));
  report.Receiver = FRun;
  const auto bytes = EncodeReport(report);
  // A report that the socket cannot take now is skipped: the next one carries the totals.
  FSockets.SendTo(fd, bytes.data(), bytes.size(), to);
}

}  // namespace quillmere
