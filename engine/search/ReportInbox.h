// The sender's side of the report path: which datagrams on its socket are its receiver's reports.
//
// Used from one thread, the one that reads the sender's socket.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>

#include "wire/RxReport.h"

namespace quillmere {

class TReportInbox {
 public:
  // receiver: the address and port that the sender sends its test datagrams to.
  explicit TReportInbox(const sockaddr_in& receiver) : FReceiver(receiver) {}

  // The report that a datagram from `from` carries, or none. A datagram from anyone but the
  // receiver is counted as foreign and ignored, whatever it holds; one from the receiver that
  // is no report is counted as malformed.
  std::optional<TRxReport> Take(std::span<const std::uint8_t> bytes, const sockaddr_in& from);

  std::uint64_t Foreign() const { return FForeign; }
  std::uint64_t Malformed() const { return FMalformed; }

 private:
  const sockaddr_in FReceiver;
  std::uint64_t FForeign = 0;
  std::uint64_t FMalformed = 0;
};

}  // namespace quillmere
