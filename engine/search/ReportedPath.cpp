// SPDX-License-Identifier: MIT
#include "search/ReportedPath.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "Endpoint.h"
#include "Random.h"
#include "SockError.h"
#include "search/ReportInbox.h"
#include "search/TrialWatch.h"
#include "wire/Datagram.h"

namespace quillmere {

const char* const NoReportsText =
    "no reports from the receiver: start it with `quillmere-cli rx --report`";

namespace {

// Reports read per look at most, so that a flood on the socket cannot hold the sender up.
constexpr int ReportsPerLook = 64;
// Longest wait for a report once sending has ended.
constexpr int ReportWaitMs = 5;

TTrialOutcome Failed(std::string why) { return {std::nullopt, std::move(why)}; }

// What the receiver's interval is and what the search must be told to wait for it.
std::string IntervalText(std::uint32_t intervalMs) {
  const std::uint32_t seconds = ReceiverRefreshSeconds(intervalMs);
  return "the receiver reports every " + std::to_string(seconds * 1000) + " ms; use --refresh " +
         std::to_string(seconds);
}

// Frames per second as the loop paces them: whole, at least 1, within its range.
std::int32_t LoopRate(double fps) {
  const double rounded = std::llround(fps);
  if (rounded < 1) return 1;
  if (rounded > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

void TakeReports(TSockApi& sockets, const TTxLoop& loop, TReportInbox& inbox, TTrialWatch& watch,
                 std::uint32_t now) {
  const int fd = loop.Socket();
  // One byte beyond a report, so that a longer datagram shows its own length.
  std::uint8_t buffer[ReportSize + 1];
  TReceived got;
  for (int i = 0;
       i < ReportsPerLook && sockets.ReceiveMany(fd, buffer, sizeof buffer, &got, 1, false); ++i) {
    const std::size_t have = got.Length < sizeof buffer ? got.Length : sizeof buffer;
    if (const auto report = inbox.Take({buffer, have}, got.From, loop.Numbered()))
      watch.Report(*report, now);
  }
}

}  // namespace

std::optional<double> LinkMbpsTowards(const TTestSettings& settings, TSockApi& sockets) {
  int index = 0;
  if (!settings.Path.Interface.empty()) {
    if (const auto link = sockets.FindInterface(settings.Path.Interface)) index = link->Index;
  } else {
    const TSockAddress to =
        EndpointOf(settings.DestAddr, static_cast<std::uint16_t>(settings.Path.Port), {});
    index =
        sockets.InterfaceTowards(EndpointOf(settings.LocalAddr, 0, AnyAddress(to.Family(), 0)), to);
  }
  return index > 0 ? sockets.LinkSpeedMbps(index) : std::nullopt;
}

TReportedPath::TReportedPath(TTestSettings settings, TSockApi& sockets, TClock& clock,
                             const std::atomic<bool>* stop, TPathCounts* counts)
    : FSettings(std::move(settings)),
      FSockets(sockets),
      FClock(clock),
      FStop(stop),
      FCounts(counts) {}

TTrialOutcome TReportedPath::Run(const TTrialAsk& ask) {
  // The smallest frame of a trial: room for the numbers and the cookie.
  const std::int32_t least = SmallestFrame(RunFamily(FSettings) == AF_INET6, TPayloadUse::Cookie);
  if (FSettings.FrameSize < least)
    return Failed("a trial's frames need " + std::to_string(least) +
                  " bytes or more, room for its cookie");
  const std::uint64_t cookie = RandomNonZero();
  if (cookie == 0) return Failed("no random source for the trial's cookie");
  const bool burst = ask.Burst > 0;
  const auto trialMs =
      static_cast<std::uint32_t>(std::clamp(std::ceil(ask.Seconds * 1000.0), 2.0, 2147483647.0));
  TTxConfig tx = TxConfigOf(FSettings);
  tx.PacketRate = burst || ask.RateFps <= 0 ? 0 : LoopRate(ask.RateFps);
  // A paced trial is the loop's first interval: its end publishes what was sent, and when.
  tx.RefreshMs =
      burst ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(trialMs - 1);
  tx.Cookie = cookie;
  // A trial's pace is constant (RFC 2544): a stall of the sender is not made up in a burst that
  // a shaper would drop, it marks the trial.
  tx.MaxBehind = std::max<std::uint64_t>(
      MinStallDatagrams, static_cast<std::uint64_t>(tx.PacketRate) * StallMs / 1000);
  TPublishedFigures figures(0.0);
  TTxLoop loop(tx, FSockets, FClock, figures);
  if (!loop.SetUp()) return Failed(loop.Failure().Full());

  // Reports come from the receiver's own socket: the address and port the datagrams go to.
  TReportInbox inbox(EndpointOf(FSettings.DestAddr, static_cast<std::uint16_t>(FSettings.Path.Port),
                                TSockAddress{}),
                     cookie);

  const std::uint32_t start = FClock.GetTickCount();
  const std::uint32_t refreshMs = static_cast<std::uint32_t>(FSettings.RefreshTime) * 1000u;
  TTrialWatch watch(refreshMs, start);
  bool sending = true;
  std::uint32_t looked = start;
  TTrialOutcome outcome;
  while (!outcome.Result && outcome.Error.empty()) {
    if (Stopped()) {
      outcome = Failed("interrupted");
      break;
    }
    std::uint32_t now = FClock.GetTickCount();
    if (sending) {
      loop.Pass();
      if (loop.Failed()) {
        outcome = Failed(loop.Failure().Full());
        break;
      }
      now = FClock.GetTickCount();
      if (burst && loop.Numbered() >= ask.Burst) {
        // Every number of the burst was handed to the socket (a refused one counts as lost).
        watch.SendingDone(loop.Numbered(), now - start, now);
        sending = false;
      } else if (!burst && figures.Intervals() > 0) {
        const TIntervalReport sent = figures.Report();
        watch.SendingDone(sent.Datagrams, sent.Ms, now);
        sending = false;
      }
    }
    // While sending, a look once a millisecond keeps the reports off the send path.
    if (!sending || now != looked) {
      looked = now;
      TakeReports(FSockets, loop, inbox, watch, now);
      // Reports further apart than the watch allows, or a trial too short for them, fail this
      // trial or a later one on silence: the receiver's interval is said at once.
      if (const auto interval = watch.ReceiverIntervalMs();
          interval && !ReportsInTime(*interval, refreshMs, burst ? 0 : trialMs)) {
        outcome = Failed(IntervalText(*interval));
        break;
      }
    }
    switch (watch.Check(now)) {
      case TTrialState::Done:
        outcome = {watch.Result(), ""};
        outcome.Result->Stalled = loop.FellBehind();
        // A receiver other than the last trial's restarted in between, maybe during this one.
        if (FReceiver != 0 && watch.FirstReceiver() != FReceiver)
          outcome.Result->ReceiverRestarted = true;
        FReceiver = outcome.Result->ReceiverRestarted ? 0 : watch.FirstReceiver();
        break;
      case TTrialState::Silent:
        outcome = Failed(NoReportsText);
        break;
      case TTrialState::Waiting:
        if (!sending) FSockets.WaitReadable(loop.Socket(), ReportWaitMs);
        break;
    }
  }
  if (FCounts != nullptr) {
    FCounts->Foreign += inbox.Foreign();
    FCounts->Ignored += inbox.Ignored();
  }
  return outcome;
}

void TReportedPath::Settle(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!Stopped() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quillmere
