// SPDX-License-Identifier: MIT
// The agent's side of a run as it comes in over the control connection: each of its runs'
// interval objects by number, its summary, whether it has ended, and the session's exit.
//
// Used from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>

#include "peer/AgentClient.h"
#include "peer/FarFigures.h"

namespace quillmere::cli::agent {

class TPeerFigures {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  // The agent's lines on standard error go to `err`.
  TPeerFigures(TAgentClient& client, std::ostream& err) : FClient(client), FErr(err) {}

  // Interval `interval` of run `tag` (0: its summary), reading what comes until `until`; none
  // when it has not come by then.
  const TFarFigures* Get(const std::string& tag, std::uint64_t interval, TTime until);
  // Reads whatever waits, without waiting.
  void Drain();
  // Reads until the session's exit, or `until`.
  void ToTheEnd(TTime until);

  bool RunEnded(const std::string& tag) const { return FEnded || FRunsEnded.count(tag) > 0; }
  // The session ended without its exit: the connection is gone, or a line did not read.
  bool Lost() const { return FLost; }
  int Exit() const { return FExit; }

 private:
  const TFarFigures* Have(const std::string& tag, std::uint64_t interval) const;
  void TakeOne();

  TAgentClient& FClient;
  std::ostream& FErr;
  std::map<std::pair<std::string, std::uint64_t>, TFarFigures> FFigures;  // 0: summary
  std::set<std::string> FRunsEnded;
  bool FEnded = false;  // the session's exit came, or the connection is gone
  bool FLost = false;
  int FExit = 1;
};

}  // namespace quillmere::cli::agent
