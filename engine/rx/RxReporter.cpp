#include "rx/RxReporter.h"

#include <arpa/inet.h>

#include "wire/Datagram.h"

namespace quillmere {
namespace {

bool Unicast(const sockaddr_in& a) {
  const std::uint32_t host = ntohl(a.sin_addr.s_addr);
  const bool multicast = (host >> 28) == 0xE;
  return a.sin_port != 0 && host != INADDR_ANY && host != INADDR_BROADCAST && !multicast;
}

}  // namespace

void TRxReporter::Heard(const sockaddr_in& from, std::size_t length, std::uint32_t lengthField,
                        std::uint64_t cookie, std::uint32_t nowMs) {
  const bool testDatagram = length >= 8 && length <= DatagramBufferSize && lengthField == length;
  if (testDatagram && Unicast(from)) FBook.Heard(from, cookie, nowMs);
}

void TRxReporter::IntervalEnd(int fd, const TSenderTable& table,
                              const std::vector<TSenderFigures>& senders, std::uint32_t ms,
                              std::uint64_t intervalDrops, std::uint64_t totalDrops) {
  for (const TSenderFigures& s : senders) {
    const TSenderStream* stream = table.Peek(s.Address);
    if (stream == nullptr || !FBook.Knows(s.Address)) continue;
    Send(fd, s.Address,
         MakeReport(TReportKind::Interval, FBook.Next(s.Address), ms, *stream, s.Counts,
                    intervalDrops, totalDrops, FBook.CookieOf(s.Address)));
  }
}

void TRxReporter::Quiet(int fd, const TSenderTable& table, std::uint32_t nowMs,
                        std::uint64_t intervalDrops, std::uint64_t totalDrops) {
  if (nowMs == FLooked) return;
  FLooked = nowMs;
  for (const sockaddr_in& to : FBook.Quiet(nowMs)) {
    const TSenderStream* stream = table.Peek(to);
    if (stream == nullptr) continue;
    Send(fd, to,
         MakeReport(TReportKind::StreamEnd, FBook.Next(to), 0, *stream, stream->Interval(),
                    intervalDrops, totalDrops, FBook.CookieOf(to)));
  }
}

void TRxReporter::Send(int fd, const sockaddr_in& to, const TRxReport& report) {
  const auto bytes = EncodeReport(report);
  // A report that the socket cannot take now is skipped: the next one carries the totals.
  FSockets.SendTo(fd, bytes.data(), bytes.size(), to);
}

}  // namespace quillmere
