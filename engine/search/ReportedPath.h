// Trials over the network: each one a fresh transmit loop (a new source port, numbered from 1,
// so that the receiver counts it as a stream of its own), towards a receiver that reports;
// the reports are read on the loop's own socket.
//
// Used from one thread. Run() returns within two of the receiver's intervals of its last
// report (or of its start) after the sending ended, or soon after `stop` is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Clock.h"
#include "search/Trial.h"
#include "sock/SockApi.h"
#include "tx/TxLoop.h"

namespace quillmere {

struct TPathConfig {
  std::int32_t FrameSize = 1518;
  std::int32_t RefreshMs = 1000;  // the receiver's measurement interval
  std::string LocalAddr;          // empty: any local address
  std::string DestAddr;           // the receiver; a unicast address
  std::int32_t Batch = 1;         // the send path: datagrams per call (sendmmsg)
  bool Gso = false;               // and whether one buffer carries them (UDP_SEGMENT)
};

// What the trials of one or more paths have seen beside their reports.
struct TPathCounts {
  std::uint64_t Foreign = 0;  // datagrams from anyone but the receiver, ignored
};

// The error of a trial whose receiver does not report (or has stopped).
extern const char* const NoReportsText;

class TReportedPath final : public TTrialPath {
 public:
  // counts (if given) must outlive the path.
  TReportedPath(TPathConfig config, TSockApi& sockets, TClock& clock,
                const std::atomic<bool>* stop = nullptr, TPathCounts* counts = nullptr);

  TTrialOutcome Run(const TTrialAsk& ask) override;
  void Settle(double seconds) override;

 private:
  bool Stopped() const { return FStop != nullptr && FStop->load(); }

  const TPathConfig FConfig;
  TSockApi& FSockets;
  TClock& FClock;
  const std::atomic<bool>* const FStop;
  TPathCounts* const FCounts;
};

}  // namespace quillmere
