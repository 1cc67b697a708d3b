// Prometheus metrics of quillmere-cli ping and reflect, served as /metrics over HTTP.
//
// Threads: the command's loop records (each reply's round trip, each interval's counts); the
// HTTP server's own threads read whenever they are scraped.
#pragma once

#include <memory>
#include <string>

#include "stamp/Reflector.h"
#include "stamp/SessionBook.h"

namespace prometheus {
class Exposer;
class Registry;
}  // namespace prometheus

namespace quillmere::cli {

class TStampMetrics {
 public:
  // ping: quillmere_ping_rtt_seconds (a histogram, buckets 10 us to 1 s) and the packet and
  // loss counters; reflect: its packet counters. Null and error set when the address cannot
  // be served.
  static std::unique_ptr<TStampMetrics> Serve(const std::string& address, bool ping,
                                              const std::string& version, std::string& error);
  ~TStampMetrics();
  TStampMetrics(const TStampMetrics&) = delete;
  TStampMetrics& operator=(const TStampMetrics&) = delete;

  void RoundTrip(const stamp::TReply& reply);
  void Record(const stamp::TSessionFigures& interval);
  void Record(const stamp::TReflectCounts& interval);

 private:
  struct TSeries;
  TStampMetrics(std::unique_ptr<prometheus::Exposer> exposer, bool ping,
                const std::string& version);

  std::shared_ptr<prometheus::Registry> FRegistry;
  std::unique_ptr<TSeries> FSeries;
  std::unique_ptr<prometheus::Exposer> FExposer;  // last: stops serving before the rest goes
};

}  // namespace quillmere::cli
