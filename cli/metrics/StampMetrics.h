// SPDX-License-Identifier: MIT
// Prometheus metrics of quillmere-cli ping and reflect: ping's round trips as a histogram and its
// packet and loss counters, reflect's packet counters.
//
// Threads: the command's loop records (each reply's round trip, each interval's counts); the
// HTTP server's own threads read whenever they are scraped.
#pragma once

#include <memory>

#include "metrics/MetricsServer.h"
#include "stamp/Reflector.h"
#include "stamp/SessionBook.h"

namespace prometheus {
class Counter;
class Histogram;
}  // namespace prometheus

namespace quillmere::cli {

class TStampMetrics {
 public:
  // Adds the series of ping (quillmere_ping_rtt_seconds, buckets 10 us to 1 s, and the
  // counters) or of reflect to the page and publishes it.
  TStampMetrics(std::unique_ptr<TMetricsPage> page, bool ping);

  void RoundTrip(const stamp::TReply& reply);
  void Record(const stamp::TSessionFigures& interval);
  void Record(const stamp::TReflectCounts& interval);

 private:
  std::unique_ptr<TMetricsPage> FPage;  // owns every series below
  prometheus::Histogram* FRtt = nullptr;
  prometheus::Counter *FSent = nullptr, *FReceived = nullptr, *FLost = nullptr;
  prometheus::Counter *FLostForward = nullptr, *FLostBackward = nullptr;
  prometheus::Counter *FDuplicates = nullptr, *FReordered = nullptr;
  prometheus::Counter *FReflected = nullptr, *FRefused = nullptr, *FRateLimited = nullptr;
  prometheus::Counter* FMalformed = nullptr;
};

}  // namespace quillmere::cli
