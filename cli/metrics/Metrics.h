// SPDX-License-Identifier: MIT
// Prometheus metrics of one measuring run, served as /metrics over HTTP on one address.
//
// Threads: Record() is called by the one thread that follows the worker's reports (the command
// line's loop), once per completed interval; the HTTP server's own threads read the values
// whenever they are scraped. The workers never see any of it, so scraping cannot slow them.
// Destroying the object stops the server and waits for its threads.
#pragma once

#include <memory>
#include <string>

#include "Figures.h"
#include "rx/RxFigures.h"

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace quillmere::cli {

class TExposed;

class TMetrics {
 public:
  // Listens on address (a text from ParseMetricsAddress, MetricsAddress.h) and serves the metrics
  // of a transmitter or a receiver, with version in quillmere_build_info. On failure returns null
  // and sets error to one line that names the address and the reason.
  static std::unique_ptr<TMetrics> Serve(const std::string& address, bool transmit,
                                         const std::string& version, std::string& error);
  ~TMetrics();
  TMetrics(const TMetrics&) = delete;
  TMetrics& operator=(const TMetrics&) = delete;

  // Adds one completed interval to the totals and sets the gauges to its figures: a
  // transmitter's (served with transmit true), or a receiver's with its senders. The gauges appear
  // with the first interval, so nothing is shown before a figure exists.
  void Record(const TIntervalReport& report);
  void Record(const TRxInterval& report);

 private:
  struct TSeries;
  TMetrics(std::unique_ptr<TExposed> exposer, bool transmit, const std::string& version);

  std::shared_ptr<prometheus::Registry> FRegistry;
  std::unique_ptr<TSeries> FSeries;
  std::unique_ptr<TExposed> FExposer;  // last: stops serving before the rest goes
};

}  // namespace quillmere::cli
