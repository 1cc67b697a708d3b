// SPDX-License-Identifier: MIT
#include "search/TrialWatch.h"

namespace quillmere {

std::uint32_t ReceiverRefreshSeconds(std::uint32_t intervalMs) {
  const std::uint32_t seconds = (intervalMs + 500) / 1000;
  return seconds > 0 ? seconds : 1;
}

bool ReportsInTime(std::uint32_t intervalMs, std::uint32_t refreshMs, std::uint32_t trialMs) {
  const std::uint64_t receiver = std::uint64_t{ReceiverRefreshSeconds(intervalMs)} * 1000;
  if (receiver <= refreshMs) return true;
  // The watch waits for the first report until the end report is late, for the next ones two of
  // its own intervals; a trial shorter than the receiver needs may get no report at all.
  return receiver <= SilentMs(refreshMs) && (trialMs == 0 || trialMs >= receiver + ReportQuietMs);
}

TTrialWatch::TTrialWatch(std::uint32_t refreshMs, std::uint32_t startMs)
    : FSilentMs(SilentMs(refreshMs)), FFirstMs(FirstReportMs(refreshMs)), FHeardMs(startMs) {}

void TTrialWatch::Report(const TRxReport& report, std::uint32_t nowMs) {
  FHeardMs = nowMs;
  if (report.IntervalMs != 0) FReceiverMs = report.IntervalMs;
  if (FFirstReceiver == 0) FFirstReceiver = report.Receiver;
  if (FLatest && report.Receiver != FLatest->Receiver) {
    FRestarted = true;
    FLatest.reset();
  }
  if (!FLatest || report.Number > FLatest->Number) FLatest = report;
  if (!FDoneMs) return;
  // After sending: the stream's end, or an interval that closed after the quiet time, has
  // counted everything that was coming.
  const bool settled = static_cast<std::uint32_t>(nowMs - *FDoneMs) >= ReportQuietMs;
  if ((report.Kind == TReportKind::StreamEnd || settled) && FLatest->Number == report.Number)
    FFinal = true;
}

void TTrialWatch::SendingDone(std::uint64_t sent, std::uint32_t sendingMs, std::uint32_t nowMs) {
  FSent = sent;
  FSendingMs = sendingMs;
  FDoneMs = nowMs;
}

TTrialState TTrialWatch::Check(std::uint32_t nowMs) const {
  if (FFinal) return TTrialState::Done;
  const auto since = [nowMs](std::uint32_t ms) { return static_cast<std::uint32_t>(nowMs - ms); };
  if (FLatest) return since(FHeardMs) > FSilentMs ? TTrialState::Silent : TTrialState::Waiting;
  // A receiver with a longer interval than ours reports a stream it counted at least at its end,
  // which names its interval: the first report is awaited that long too.
  const bool endLate = FDoneMs && since(*FDoneMs) > EndReportMs;
  return since(FHeardMs) > FFirstMs && endLate ? TTrialState::Silent : TTrialState::Waiting;
}

TTrialResult TTrialWatch::Result() const {
  TTrialResult r;
  r.Sent = FSent;
  r.OfferedFps = FSendingMs == 0 ? 0.0 : static_cast<double>(FSent) * 1000.0 / FSendingMs;
  const std::uint64_t received = FLatest ? FLatest->Total.Received : 0;
  r.Lost = FSent > received ? FSent - received : 0;
  r.ReceiverRestarted = FRestarted;
  return r;
}

}  // namespace quillmere
