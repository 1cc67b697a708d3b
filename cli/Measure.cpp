#include "Measure.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "IntervalLine.h"
#include "Metrics.h"
#include "MyUtil.h"
#include "TxRxSock.h"

namespace quillmere::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The metrics take each printed interval once, the receiver's in its whole form with the senders
// (published just after the short form that the line prints, so it may be a poll behind).
// Returns the last interval recorded.
template <class TReport>
std::uint64_t Feed(TMetrics& metrics, const TReport& report, std::uint64_t fed,
                   std::uint64_t printed) {
  if (report.Interval <= fed || report.Interval > printed) return fed;
  metrics.Record(report);
  return report.Interval;
}

std::uint64_t Feed(TMetrics& metrics, const TTxSock& worker, std::uint64_t fed,
                   std::uint64_t printed) {
  return Feed(metrics, worker.Report(), fed, printed);
}

std::uint64_t Feed(TMetrics& metrics, const TRxSock& worker, std::uint64_t fed,
                   std::uint64_t printed) {
  return Feed(metrics, worker.RxReport(), fed, printed);
}

template <class TWorker>
int Follow(TWorker& worker, const TOptions& options, TMetrics* metrics, std::ostream& out,
           std::ostream& err, const TRunEnv& env) {
  const auto started = Clock::now();
  const auto deadline = options.DurationSeconds
                            ? started + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*options.DurationSeconds))
                            : Clock::time_point::max();
  std::uint64_t printed = 0;
  std::uint64_t fed = 0;
  std::uint64_t elapsedMs = 0;
  for (;;) {
    // Only a failed set-up ends a worker that was not asked to stop.
    if (worker.Finished()) {
      err << GetSockError() << std::endl;
      return 1;
    }
    const TIntervalReport report = worker.Report();
    if (report.Interval > printed) {
      printed = report.Interval;
      elapsedMs += report.Ms;
      // One whole line per write, so an interrupted run never leaves half a line.
      out << IntervalLine(options, report, elapsedMs) << std::flush;
    }
    if (metrics && fed < printed) fed = Feed(*metrics, worker, fed, printed);
    const bool interrupted = env.Interrupted && env.Interrupted->load();
    if (interrupted || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(env.Poll);
  }
  worker.RequestStop();
  // Give the worker its last pass to close the socket before the process ends; never hang.
  for (int i = 0; i < 200 && !worker.Finished(); ++i) std::this_thread::sleep_for(env.Poll);
  return 0;
}

}  // namespace

int Measure(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env) {
  const bool transmit = options.Command == TCommand::Transmit;
  // Served before the worker starts, so that an address that cannot be bound sends nothing.
  std::unique_ptr<TMetrics> metrics;
  if (options.MetricsAddress) {
    std::string error;
    metrics =
        TMetrics::Serve(*options.MetricsAddress, transmit, ReadFileVersion(env.SelfPath), error);
    if (!metrics) {
      err << "quillmere-cli: " << error << std::endl;
      return 1;
    }
  }
  if (transmit) {
    auto worker = TTxSock::Create(options.Settings, env.Worker);
    return Follow(*worker, options, metrics.get(), out, err, env);
  }
  auto worker = TRxSock::Create(options.Settings, env.Worker);
  return Follow(*worker, options, metrics.get(), out, err, env);
}

}  // namespace quillmere::cli
