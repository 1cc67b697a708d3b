// SPDX-License-Identifier: MIT
#include "search/TrialWatch.h"

namespace quillmere {

// A report is due at every interval's end, the first one once the stream has been heard in
// two of the receiver's intervals (it is established then); a little room for the sender's own
// scheduling.
TTrialWatch::TTrialWatch(std::uint32_t refreshMs, std::uint32_t startMs)
    : FSilentMs(2 * refreshMs + 100), FFirstMs(3 * refreshMs + 100), FHeardMs(startMs) {}

void TTrialWatch::Report(const TRxReport& report, std::uint32_t nowMs) {
  FHeardMs = nowMs;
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
  const std::uint32_t limit = FLatest ? FSilentMs : FFirstMs;
  return static_cast<std::uint32_t>(nowMs - FHeardMs) > limit ? TTrialState::Silent
                                                              : TTrialState::Waiting;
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
