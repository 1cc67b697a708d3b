// SPDX-License-Identifier: MIT
// Trials over the network: each one a fresh transmit loop (a new source port, numbered from 1,
// so that the receiver counts it as a stream of its own, and a new random cookie in its
// datagrams, which the receiver's reports must echo), towards a receiver that reports; the
// reports are read on the loop's own socket. Frames below 64 bytes have no room for the cookie.
//
// Used from one thread. Run() returns within two of the receiver's intervals of its last
// report (or of its start) after the sending ended, or soon after `stop` is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "Clock.h"
#include "Settings.h"
#include "search/Trial.h"
#include "sock/SockApi.h"
#include "tx/TxLoop.h"

namespace quillmere {

// What the trials of one or more paths have seen beside their reports.
struct TPathCounts {
  std::uint64_t Foreign = 0;  // datagrams from anyone but the receiver, ignored
  std::uint64_t Ignored = 0;  // reports without the trial's cookie or beyond what it sent
};

// A paced trial whose sender falls behind its schedule by more than StallMs of datagrams (and
// MinStallDatagrams) has stalled: it sends no catch-up burst and is marked (TTrialResult).
inline constexpr std::uint64_t StallMs = 50;
inline constexpr std::uint64_t MinStallDatagrams = 4;

// Mb/s of the link that the trials of these settings leave by: --interface's, else the one the
// route to the destination takes; none where it does not tell its speed (loopback, a tun).
std::optional<double> LinkMbpsTowards(const TTestSettings& settings, TSockApi& sockets);

// The error of a trial whose receiver does not report (or has stopped).
extern const char* const NoReportsText;

class TReportedPath final : public TTrialPath {
 public:
  // Trials of settings.FrameSize towards settings.DestAddr (a unicast receiver whose interval is
  // settings.RefreshTime), sent as TxConfigOf gives them with the trial's own rate and length.
  // counts (if given) must outlive the path.
  TReportedPath(TTestSettings settings, TSockApi& sockets, TClock& clock,
                const std::atomic<bool>* stop = nullptr, TPathCounts* counts = nullptr);

  TTrialOutcome Run(const TTrialAsk& ask) override;
  void Settle(double seconds) override;

 private:
  bool Stopped() const { return FStop != nullptr && FStop->load(); }

  const TTestSettings FSettings;
  TSockApi& FSockets;
  TClock& FClock;
  const std::atomic<bool>* const FStop;
  TPathCounts* const FCounts;
  std::uint64_t FReceiver = 0;  // the receiver's run of the last trial
};

}  // namespace quillmere
