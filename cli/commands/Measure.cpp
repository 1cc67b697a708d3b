// SPDX-License-Identifier: MIT
#include "commands/Measure.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "Endpoint.h"
#include "IpAddress.h"
#include "MyUtil.h"
#include "TxRxSock.h"
#include "commands/FloodPing.h"
#include "metrics/Metrics.h"
#include "output/DelayLines.h"
#include "output/FailureHint.h"
#include "output/IntervalLine.h"
#include "output/RxLines.h"
#include "output/StartRecord.h"
#include "sock/SockApi.h"
#include "workers/RxThreads.h"
#include "workers/TxStreams.h"
#include "xdp/XdpPath.h"

namespace quillmere::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped worker may take for its last pass.
constexpr std::chrono::milliseconds StopWait{1000};

// Whether the run's workers ended without being asked: a failed set-up or a refused offload.
bool EndedAlone(const TRxThreads& threads) { return threads.AnyFinished(); }
bool EndedAlone(const TTxStreams& streams) { return streams.AnyFinished(); }

// Says why a worker ended by itself: the window's text, the system's reason and the address,
// then what fixes it.
int SayFailure(const TSockFailure& failure, const TOptions& options, std::ostream& err) {
  err << "quillmere-cli: " << failure.Full()
      << FailureHint(failure, !options.Settings.Path.Interface.empty()) << std::endl;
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
    if (EndedAlone(worker)) return SayFailure(worker.Failure(), options, err);
    printNew();
    const bool interrupted = env.Interrupted && env.Interrupted->load();
    const auto now = Clock::now();
    if (interrupted || now >= deadline) break;
    // Never past the deadline, so that --duration ends on time however seldom we look.
    std::this_thread::sleep_until(std::min(deadline, now + env.Poll));
  }
  worker.RequestStopWithLastInterval();
  // Give the worker its last pass to publish and close the socket; never hang.
  const auto giveUp = Clock::now() + StopWait;
  while (!worker.Finished() && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!worker.Finished()) {
    err << "quillmere-cli: the worker did not stop within " << StopWait.count()
        << " ms; its last interval and the summary are missing" << std::endl;
    return 1;
  }
  // A set-up that failed after the run's last look (a very short --duration) fails it all the
  // same.
  if (const TSockFailure failure = worker.Failure(); !failure.Text.empty())
    return SayFailure(failure, options, err);
  printNew();
  return 0;
}

// What the ICMP errors of a kind said about the destination, for a person.
std::string UnreachableText(const TTestSettings& settings, int kind) {
  sockaddr_in broadcast{};
  broadcast.sin_family = AF_INET;
  broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const std::string text = HostText(EndpointOf(settings.DestAddr, 0, broadcast));
  static const char* const said[UnreachableKinds] = {"port unreachable (no receiver listening?)",
                                                     "host unreachable", "network unreachable",
                                                     "destination unreachable"};
  return text + " port " + std::to_string(settings.Path.Port) + ": " +
         said[static_cast<std::size_t>(kind) % UnreachableKinds];
}

// Datagrams due and not sent beyond which the pace counts as not kept: a tenth of a second's
// worth, more than any stall that the catch-up makes good within the interval.
std::uint64_t NotKept(const TTestSettings& settings) {
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(settings.PacketRate) / 10,
                                 static_cast<std::uint64_t>(settings.Batch));
}

// "time" of a line whose interval ended elapsedMs after the run's start.
std::string EndTime(TWallClock::time_point started, std::uint64_t elapsedMs) {
  return Rfc3339(started + std::chrono::milliseconds(elapsedMs));
}

int Transmit(const TOptions& options, TMetrics* metrics, std::ostream& out, std::ostream& err,
             const TRunEnv& env, TWallClock::time_point started) {
  TTestSettings settings = options.Settings;
  settings.SendErrors = true;
  std::unique_ptr<TFloodPing> ping;
  if (options.Stamp.BesideFlood) {
    // The round trip at idle first; the flood starts once it is known.
    ping = std::make_unique<TFloodPing>(options, *stamp::SystemStampSockets());
    if (const std::string error = ping->Idle(env.Interrupted); !error.empty()) {
      err << "quillmere-cli: " << error << std::endl;
      return 1;
    }
    if (env.Interrupted && env.Interrupted->load()) return 0;
    ping->StartLoad();
  }
  TTxStreams streams(settings, options.Streams, env.Worker);
  std::uint64_t printed = 0;
  TTxTotals totals;
  totals.AskedFps = options.Settings.PacketRate;
  bool toldRefused = false, toldBehind = false, toldUnreachable = false;
  const int code = Follow(streams, options, err, env, [&] {
    if (const int error = streams.RefusalError(); error != 0 && !toldRefused) {
      err << "quillmere-cli: sends refused: " << std::generic_category().message(error)
          << (error == ENOBUFS ? " (this host's queueing discipline dropped them)" : "")
          << std::endl;
      toldRefused = true;
    }
    if (const int kind = streams.UnreachableKind(); kind >= 0 && !toldUnreachable) {
      err << "quillmere-cli: " << UnreachableText(settings, kind) << std::endl;
      toldUnreachable = true;
    }
    const TIntervalReport report = streams.Report();
    if (report.Interval <= printed) return;
    printed = report.Interval;
    totals.Add(report);
    // One whole line per write, so an interrupted run never leaves half a line.
    out << IntervalLine(options.Json, report, totals.Ms, EndTime(started, totals.Ms)) << std::flush;
    if (metrics) metrics->Record(report);
    if (!toldBehind && report.Behind > NotKept(options.Settings)) {
      // The backlog is still sent, back to back, as the window does; the lines count it.
      err << "quillmere-cli: this host cannot keep " << options.Settings.PacketRate
          << " datagrams/s: " << report.Behind << " due and not yet sent at "
          << SecondsText(totals.Ms) << " s" << std::endl;
      toldBehind = true;
    }
  });
  if (ping) ping->StopLoad();
  if (code != 0 || !streams.Finished()) return code;
  totals.Path = streams.Path();
  totals.UnreachableSeen = streams.UnreachableSeen();
  if (env.Summary) env.Summary(TxSummaryLine(true, totals));
  if (!ping) {
    out << TxSummaryLine(options.Json, totals) << std::flush;
  } else if (options.Json) {
    nlohmann::ordered_json summary = TxSummaryObject(totals);
    summary["ping"] = ping->Object();
    out << summary.dump() << "\n" << std::flush;
  } else {
    out << TxSummaryLine(false, totals) << ping->Text() << std::flush;
  }
  if (totals.Datagrams == 0 && totals.Refused > 0) {
    err << "quillmere-cli: the system refused every send" << std::endl;
    return 1;
  }
  return 0;
}

int Receive(const TOptions& options, TMetrics* metrics, std::ostream& out, std::ostream& err,
            const TRunEnv& env, TWallClock::time_point started) {
  TRxThreads threads(options.Settings, options.Threads, options.Cpus, env.Worker);
  std::uint64_t printed = 0, elapsedMs = 0;
  std::set<TDelayBlock> told;  // each reason for no delay once a run
  const int code = Follow(threads, options, err, env, [&] {
    const TRxInterval report = threads.RxReport();
    if (report.Interval <= printed) return;
    printed = report.Interval;
    elapsedMs += report.Ms;
    for (const TSenderFigures& sender : report.Senders) {
      if (const std::string note = DelayNote(sender);
          !note.empty() && !told.count(sender.DelayBlock)) {
        err << "quillmere-cli: " << note << std::endl;
        told.insert(sender.DelayBlock);
      }
    }
    // Quiet: a standing receiver's journal keeps the run's summary; the metrics still count.
    if (!options.Quiet) {
      out << RxIntervalLine(options.Json, report, elapsedMs, EndTime(started, elapsedMs),
                            options.Settings.Path.ExpectDscp)
          << std::flush;
    }
    if (metrics) metrics->Record(report);
  });
  if (const TRxSummary summary = threads.Summary(); code == 0 && summary.Final) {
    const std::int32_t dscp = options.Settings.Path.ExpectDscp;
    if (env.Summary) env.Summary(RxSummaryLines(true, summary, dscp));
    out << RxSummaryLines(options.Json, summary, dscp) << std::flush;
  }
  return code;
}

}  // namespace

int Measure(const TOptions& options, std::ostream& out, std::ostream& err, const TRunEnv& env) {
  const bool transmit = options.Command == TCommand::Transmit;
  const std::string version = ReadFileVersion(env.SelfPath);
  // Served before the worker starts, so that an address that cannot be bound sends nothing.
  std::unique_ptr<TMetrics> metrics;
  if (options.MetricsAddress) {
    std::string error;
    metrics = TMetrics::Serve(*options.MetricsAddress, transmit, version, error);
    if (!metrics) {
      err << "quillmere-cli: " << error << std::endl;
      return 1;
    }
  }
  // The XDP path is set up before the start record, which names how it runs, and it never
  // falls back to the socket path.
  TRunEnv run = env;
  TOptions started = options;
  if (options.Settings.Xdp != TXdp::Off) {
    const TXdpPath path = OpenXdpPath(options.Settings, env.Worker.Sockets);
    if (!path.Sockets) return SayFailure(path.Failure, options, err);
    run.Worker.Sockets = path.Sockets;
    started.XdpMode = path.Mode + " on " + path.Interface;
  }
  const auto at = TWallClock::now();
  if (options.Json) out << StartLine(started, version, at) << std::flush;
  return transmit ? Transmit(options, metrics.get(), out, err, run, at)
                  : Receive(options, metrics.get(), out, err, run, at);
}

}  // namespace quillmere::cli
