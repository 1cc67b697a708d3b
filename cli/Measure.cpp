#include "Measure.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "IntervalLine.h"
#include "Metrics.h"
#include "MyUtil.h"
#include "RxLines.h"
#include "TxRxSock.h"
#include "rx/RxThreads.h"
#include "tx/TxStreams.h"

namespace quillmere::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the run's workers ended without being asked: a failed set-up or a refused offload.
bool EndedAlone(const TRxThreads& threads) { return threads.AnyFinished(); }
bool EndedAlone(const TTxStreams& streams) { return streams.AnyFinished(); }

// Says why a worker ended by itself: the window's text, the system's reason and the address.
int SayFailure(const TSockFailure& failure, std::ostream& err) {
  err << "quillmere-cli: " << failure.Full() << std::endl;
  return 1;
}

// Prints each interval once, as it is published, until the run ends; then stops the worker
// with its last, shorter interval and prints that too. `printNew` prints what is new, if any.
// 0 when the run ended as asked; 1 when the worker's set-up failed (said on err).
template <class TWorker, class TPrintNew>
int Follow(TWorker& worker, const TOptions& options, std::ostream& err, const TRunEnv& env,
           TPrintNew printNew) {
  const auto started = Clock::now();
  const auto deadline = options.DurationSeconds
                            ? started + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(*options.DurationSeconds))
                            : Clock::time_point::max();
  for (;;) {
    // Only a failed set-up ends a worker that was not asked to stop.
    if (EndedAlone(worker)) return SayFailure(worker.Failure(), err);
    printNew();
    const bool interrupted = env.Interrupted && env.Interrupted->load();
    const auto now = Clock::now();
    if (interrupted || now >= deadline) break;
    // Never past the deadline, so that --duration ends on time however seldom we look.
    std::this_thread::sleep_until(std::min(deadline, now + env.Poll));
  }
  worker.RequestStopWithLastInterval();
  // Give the worker its last pass to publish and close the socket; never hang.
  const auto giveUp = Clock::now() + std::chrono::seconds(1);
  while (!worker.Finished() && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A set-up that failed after the run's last look (a very short --duration) fails it all the
  // same.
  if (const TSockFailure failure = worker.Failure(); !failure.Text.empty())
    return SayFailure(failure, err);
  printNew();
  return 0;
}

int Transmit(const TOptions& options, TMetrics* metrics, std::ostream& out, std::ostream& err,
             const TRunEnv& env) {
  TTxStreams streams(options.Settings, options.Streams, env.Worker);
  std::uint64_t printed = 0, elapsedMs = 0, datagrams = 0, refused = 0;
  bool told = false;
  const int code = Follow(streams, options, err, env, [&] {
    if (const int error = streams.RefusalError(); error != 0 && !told) {
      err << "quillmere-cli: sends refused: " << std::generic_category().message(error)
          << std::endl;
      told = true;
    }
    const TIntervalReport report = streams.Report();
    if (report.Interval <= printed) return;
    printed = report.Interval;
    elapsedMs += report.Ms;
    datagrams += report.Datagrams;
    refused += report.Refused;
    // One whole line per write, so an interrupted run never leaves half a line.
    out << IntervalLine(options.Json, report, elapsedMs) << std::flush;
    if (metrics) metrics->Record(report);
  });
  if (code == 0 && streams.Finished())
    out << TxSummaryLine(options.Json, elapsedMs, datagrams, refused, streams.Path());
  return code;
}

int Receive(const TOptions& options, TMetrics* metrics, std::ostream& out, std::ostream& err,
            const TRunEnv& env) {
  TRxThreads threads(options.Settings, options.Threads, options.Cpus, env.Worker);
  std::uint64_t printed = 0, elapsedMs = 0;
  const int code = Follow(threads, options, err, env, [&] {
    const TRxInterval report = threads.RxReport();
    if (report.Interval <= printed) return;
    printed = report.Interval;
    elapsedMs += report.Ms;
    // Quiet: a standing receiver's journal keeps the run's summary; the metrics still count.
    if (!options.Quiet) {
      out << RxIntervalLine(options.Json, report, elapsedMs, options.Settings.Path.ExpectDscp)
          << std::flush;
    }
    if (metrics) metrics->Record(report);
  });
  if (const TRxSummary summary = threads.Summary(); code == 0 && summary.Final)
    out << RxSummaryLines(options.Json, summary, options.Settings.Path.ExpectDscp) << std::flush;
  return code;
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
  return transmit ? Transmit(options, metrics.get(), out, err, env)
                  : Receive(options, metrics.get(), out, err, env);
}

}  // namespace quillmere::cli
