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

enum class TTrialState {
  Waiting,  // sending, or waiting for the final report
  Done,     // the final report is in: Result() holds
  Silent,   // no report for two of the receiver's intervals (three before the first)
};

class TTrialWatch {
 public:
  // refreshMs: the receiver's measurement interval, at whose end it reports.
  TTrialWatch(std::uint32_t refreshMs, std::uint32_t startMs);

  // A report of this trial. One from another run of the receiver than the reports before it
  // (a restart) starts the count afresh and marks the result.
  void Report(const TRxReport& report, std::uint32_t nowMs);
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
};

}  // namespace quillmere
