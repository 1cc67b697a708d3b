// SPDX-License-Identifier: MIT
// The sender's view of one trial's reports: when the receiver's final word has come, and when
// the receiver has been silent for too long.
//
// Pure: times are the sender's millisecond clock readings, taken modulo 2^32. One thread.
#pragma once

#include <cstdint>
#include <optional>

#include "search/Trial.h"
#include "wire/RxReport.h"

namespace quillmere {

// A report is due at every interval's end, the first one once the stream has been heard in
// two of the receiver's intervals (it is established then), or else its end report once the
// stream has been quiet; a little room for the sender's own scheduling.
inline constexpr std::uint32_t SilentMs(std::uint32_t refreshMs) { return 2 * refreshMs + 100; }
inline constexpr std::uint32_t FirstReportMs(std::uint32_t refreshMs) {
  return 3 * refreshMs + 100;
}
inline constexpr std::uint32_t EndReportMs = ReportQuietMs + 100;

// The shortest trial that a receiver with intervals of refreshMs reports on: it counts a stream
// once it has heard it in two of its intervals (TSenderTable), so a trial outlasts one interval,
// by the quiet time that ends a stream as room for where the receiver's interval edge falls.
inline constexpr std::uint32_t MinTrialMs(std::uint32_t refreshMs) {
  return refreshMs + ReportQuietMs;
}

// The receiver's --refresh in whole seconds (1 at least), from the interval length that its
// report gives: an interval closes a little after its time.
std::uint32_t ReceiverRefreshSeconds(std::uint32_t intervalMs);

// Whether a receiver whose reports give intervalMs reports in time for a watch of refreshMs
// (its reports no further apart than the watch waits), and for a paced trial of trialMs (0: a
// burst, whose length the receiver's interval does not bound), which it must count at all. A
// receiver that reports more often than the sender waits for always does.
bool ReportsInTime(std::uint32_t intervalMs, std::uint32_t refreshMs, std::uint32_t trialMs);

enum class TTrialState {
  Waiting,  // sending, or waiting for the final report
  Done,     // the final report is in: Result() holds
  Silent,   // no report for two of the receiver's intervals; before the first, for three and
            // until the end report is late
};

class TTrialWatch {
 public:
  // refreshMs: the receiver's measurement interval, at whose end it reports.
  TTrialWatch(std::uint32_t refreshMs, std::uint32_t startMs);

  // A report of this trial. One from another run of the receiver than the reports before it
  // (a restart) starts the count afresh and marks the result.
  void Report(const TRxReport& report, std::uint32_t nowMs);
  // The receiver's interval length as its latest report gives it (none yet, or an older
  // receiver's end report, which gives none).
  std::optional<std::uint32_t> ReceiverIntervalMs() const { return FReceiverMs; }
  // The receiver's run that the first report of the trial came from (0: none yet).
  std::uint64_t FirstReceiver() const { return FFirstReceiver; }
  // Sending has ended with `sent` datagrams taken by the socket, over sendingMs.
  void SendingDone(std::uint64_t sent, std::uint32_t sendingMs, std::uint32_t nowMs);
  TTrialState Check(std::uint32_t nowMs) const;
  // Once Done: sent, the rate offered and what the receiver did not count of it.
  TTrialResult Result() const;

 private:
  const std::uint32_t FSilentMs;
  const std::uint32_t FFirstMs;
  std::uint32_t FHeardMs;  // the last report, or the start
  std::optional<std::uint32_t> FDoneMs;
  std::uint64_t FSent = 0;
  std::uint32_t FSendingMs = 0;
  std::optional<TRxReport> FLatest;  // the highest-numbered report so far
  bool FRestarted = false;           // reports came from two runs of the receiver
  bool FFinal = false;
  std::uint64_t FFirstReceiver = 0;
  std::optional<std::uint32_t> FReceiverMs;
};

}  // namespace quillmere
