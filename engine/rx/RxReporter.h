// SPDX-License-Identifier: MIT
// A receiver's reports to its senders (rx --report): at the end of each interval to every
// sender heard in it, and when a sender's stream falls quiet for ReportQuietMs.
//
// Reports go only to senders that ask for them with a cookie in well-formed test datagrams (the
// length field equal to the payload's length) whose stream is established (TSenderTable), and
// never to a source that cannot be a sender's own socket or that would turn a spoofed datagram
// into traffic for others: a broadcast, multicast or unspecified address, port 0, the default
// test port or the receiver's own (another receiver), or the network or broadcast address of a
// subnet of this host. No sender is
// sent more bytes than it sent (TReportBook). Used by the receive worker's thread only; it sends
// on the receiver's own socket.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rx/ReportBook.h"
#include "rx/RxFigures.h"
#include "rx/SenderTable.h"
#include "sock/SockApi.h"

namespace quillmere {

class TRxReporter {
 public:
  // port: the one the receiver listens on (host order); refreshMs: its interval, which the end
  // reports give (the interval reports give each interval's own length).
  TRxReporter(TSockApi& sockets, std::int32_t port, std::int32_t refreshMs);

  // A datagram of `length` payload bytes whose length field reads `lengthField`, carrying
  // `cookie` (not 0), came from `from`, an established stream, at nowMs.
  void Heard(const TSockAddress& from, std::size_t length, std::uint32_t lengthField,
             std::uint64_t cookie, std::uint32_t nowMs);
  // The sender table forgot this sender.
  void Forget(const TSenderKey& key) { FBook.Forget(key); }
  // The interval just closed, with the senders heard in it (their interval counts).
  void IntervalEnd(int fd, const TSenderTable& table, const std::vector<TSenderFigures>& senders,
                   std::uint32_t ms, std::uint64_t intervalDrops, std::uint64_t totalDrops);
  // End reports for the streams gone quiet; looks once a millisecond at most.
  void Quiet(int fd, const TSenderTable& table, std::uint32_t nowMs, std::uint64_t intervalDrops,
             std::uint64_t totalDrops);

 private:
  bool MayReportTo(const TSockAddress& to);
  void Send(int fd, const TSockAddress& to, TReportKind kind, std::uint32_t ms,
            const TSenderStream& stream, const TStreamCounts& interval, std::uint64_t intervalDrops,
            std::uint64_t totalDrops);

  TSockApi& FSockets;
  TReportBook FBook;
  const std::uint16_t FPort;  // network order
  const std::uint32_t FRefreshMs;
  const std::uint64_t FRun;  // drawn once: a sender sees a restart as a new one
  std::uint32_t FLooked = 0;
  std::vector<TLocalNet> FNets;  // read again at every interval's end
  bool FNetsRead = false;
};

}  // namespace quillmere
