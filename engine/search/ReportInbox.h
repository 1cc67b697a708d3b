// SPDX-License-Identifier: MIT
// The sender's side of the report path: which datagrams on its socket are its receiver's reports
// on its own trial.
//
// Used from one thread, the one that reads the sender's socket.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sock/SockAddress.h"
#include "wire/RxReport.h"

namespace quillmere {

class TReportInbox {
 public:
  // receiver: the address and port that the sender sends its test datagrams to; cookie: the
  // one its trial's datagrams carry.
  TReportInbox(const TSockAddress& receiver, std::uint64_t cookie)
      : FReceiver(receiver), FCookie(cookie) {}

  // The report that a datagram from `from` carries, or none, while `numbered` datagrams of the
  // trial have been numbered. A datagram from anyone but the receiver is counted as foreign and
  // ignored, whatever it holds; one from the receiver that is no report is counted as
  // malformed; a report of another trial (another cookie) or one that claims more than was
  // numbered (a higher number, more received) is counted as ignored: forged, or stale.
  std::optional<TRxReport> Take(std::span<const std::uint8_t> bytes, const TSockAddress& from,
                                std::uint64_t numbered);

  std::uint64_t Foreign() const { return FForeign; }
  std::uint64_t Malformed() const { return FMalformed; }
  std::uint64_t Ignored() const { return FIgnored; }

 private:
  const TSockAddress FReceiver;
  const std::uint64_t FCookie;
  std::uint64_t FForeign = 0;
  std::uint64_t FMalformed = 0;
  std::uint64_t FIgnored = 0;
};

}  // namespace quillmere
