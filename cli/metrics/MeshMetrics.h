// SPDX-License-Identifier: MIT
// The results of a mesh's tests that start at this host, as the series of the agent's
// /metrics, each pair's labelled source (this host), destination and test:
//   quillmere_mesh_loss_ratio                      the last loss run's share lost, 0..1
//   quillmere_mesh_rtt_seconds{quantile}           the last latency interval's round trips:
//                                                  0 (min), 0.5, 0.9, 0.99, 0.999, 1 (max)
//   quillmere_mesh_throughput_bits_per_second{size} the last throughput run's rate found
//   quillmere_mesh_last_result_timestamp_seconds   when the last result came (Unix time)
//   quillmere_mesh_last_run_succeeded              1 when the last run gave a result, 0 failed
//   quillmere_mesh_expected_interval_seconds       within this a next result should come
//   quillmere_mesh_runs_total, _failures_total, _busy_retries_total
// and quillmere_mesh_reloads_total{result="ok"|"refused"}. A result gauge is there only while
// the pair's last run gave one: a failed run is a failure, never a share lost of 0 or 1.
//
// Threads: one thread records; the HTTP server's threads read when they are scraped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace quillmere::cli {

class TMeshMetrics {
 public:
  struct TPair {
    std::string Test, Destination;
    double ExpectedSeconds = 0;
  };
  // Seconds, as the quantiles' gauges show them.
  struct TRoundTrips {
    double Min = 0, Median = 0, P90 = 0, P99 = 0, P999 = 0, Max = 0;
  };

  explicit TMeshMetrics(prometheus::Registry& registry);
  ~TMeshMetrics();
  TMeshMetrics(const TMeshMetrics&) = delete;
  TMeshMetrics& operator=(const TMeshMetrics&) = delete;

  // The pairs of the schedule in effect, from `source` (this host's name in the mesh): theirs
  // are the series, the rest go.
  void Pairs(const std::string& source, const std::vector<TPair>& pairs);

  void Loss(const std::string& test, const std::string& destination, double ratio,
            double unixSeconds);
  void RoundTrip(const std::string& test, const std::string& destination, const TRoundTrips& rtt,
                 double unixSeconds);
  // Bits per second found at each frame size.
  void Throughput(const std::string& test, const std::string& destination,
                  const std::vector<std::pair<std::int32_t, double>>& found, double unixSeconds);
  void Failed(const std::string& test, const std::string& destination);
  void Busy(const std::string& test, const std::string& destination);
  void Reloaded(bool ok);

 private:
  struct TFamilies;
  struct TSeries;
  TSeries* Find(const std::string& test, const std::string& destination);
  void Succeeded(TSeries& s, double unixSeconds);
  // The gauges of the last result; the time it came stays.
  void ClearResults(TSeries& s);

  std::string FSource;
  std::unique_ptr<TFamilies> FFamilies;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<TSeries>> FSeries;
};

}  // namespace quillmere::cli
