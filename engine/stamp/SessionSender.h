// SPDX-License-Identifier: MIT
// The Session-Sender (RFC 8762 4.2): test packets at a steady rate, each stamped T1 as late as
// possible before its send and then by the kernel at the send itself (SO_TIMESTAMPING, where the
// path stamps it), the replies stamped T4 by the kernel at receive; the account in a
// TSessionBook.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sock/SockApi.h"
#include "stamp/SessionBook.h"
#include "stamp/StampSock.h"
#include "stamp/StampTime.h"

namespace quillmere::stamp {

struct TSendConfig {
  TSockAddress Local;  // of Dest's family
  TSockAddress Dest;
  std::int64_t Rate = 10;  // packets a second
  // UDP payload octets, 44 and more; 0: the 44 and the TLVs asked. The TLVs: the Class of
  // Service TLV where Marking has a TOS (its DSCP asked of the replies), and the host check
  // (stamp/StampTlv.h), each where it fits.
  std::size_t Size = 0;
  TStampMarking Marking;
  TStampFormat Format = TStampFormat::Ntp;
  std::int64_t RefreshNs = 1'000'000'000;
  std::optional<std::int64_t> DurationNs;  // none: until stopped
  std::int64_t GraceNs = 1'000'000'000;    // the wait for the last replies
  bool Stateful = false;                   // the reflector is known to be stateful
  bool ClocksSynced = false;               // the user vouches that both clocks agree
};

struct TPingCounts {
  std::uint64_t Foreign = 0;     // datagrams from others, or answers to no packet of ours
  std::uint64_t Malformed = 0;   // replies too short, with MBZ octets set or a negative round trip
  std::uint64_t SendErrors = 0;  // packets the socket refused (not counted as sent)
  std::uint64_t KernelStamps = 0;  // replies whose T1 is the kernel's send stamp
  TSendErrors Unreachable;         // the ICMP errors that came back, by what they said
};

struct TPingHooks {
  // Every reply, before it is counted; kind says how the book took it.
  std::function<void(const TReply& reply, TReplyKind kind)> OnReply;
  // After each interval, with the seconds since the start; last for the final one, which
  // runs on until the last replies came or the grace time passed.
  std::function<void(const TSessionFigures& interval, std::int64_t elapsedNs, bool last)>
      OnInterval;
};

struct TPingResult {
  std::string Error;  // set-up failure; nothing was sent
  TSessionFigures Total;
  TPingCounts Counts;
};

// The least Size that holds what the marking asks of the reflector (the Class of Service TLV).
std::size_t LeastSize(const TStampMarking& marking);

TPingResult RunSessionSender(const TSendConfig& config, TStampSockets& sockets,
                             const std::atomic<bool>* stop, const TPingHooks& hooks);

// Whether one-way delays between this host and the reflector mean something: the user says so,
// the reflector is this host (loopback), or both clocks say they are synchronised. (A reflector
// that answers the host check with this host's tag, in another namespace, counts too.)
bool ClocksCompare(const TSendConfig& config, bool senderSynced, std::uint16_t reflectorError);

}  // namespace quillmere::stamp
