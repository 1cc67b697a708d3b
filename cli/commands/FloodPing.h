// SPDX-License-Identifier: MIT
// tx --ping: a STAMP Session-Sender beside the flood, to a reflector on the destination host,
// so that the summary shows the round trip at idle and under load side by side (the queueing
// that a saturated path adds).
//
// The idle phase (IdleNs, before the flood starts) and the load phase (from the flood's start to
// its end) are sessions of their own, each with its own socket and figures. Used by one thread;
// the load phase runs on a thread of its own between StartLoad and StopLoad.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <thread>

#include "options/Options.h"
#include "stamp/SessionSender.h"

namespace quillmere::cli {

class TFloodPing {
 public:
  static constexpr std::int64_t IdleNs = 1'000'000'000;

  TFloodPing(const TOptions& options, stamp::TStampSockets& sockets);
  ~TFloodPing();  // stops the load phase and waits for it
  TFloodPing(const TFloodPing&) = delete;
  TFloodPing& operator=(const TFloodPing&) = delete;

  // Pings for IdleNs (less when interrupted). The reason, or empty: a socket that cannot be
  // had, or no reply at all (no reflector there: a flood would measure nothing of the delay).
  std::string Idle(const std::atomic<bool>* interrupted);
  void StartLoad();
  // Ends the load phase, after the last replies or the grace time.
  void StopLoad();

  // {"reflector":"ADDR:PORT","idle":{...},"load":{...},"added_ms":{"median","p99"}}: each
  // phase as ping's summary has it (sent, received, lost, rtt_ms, ...); added_ms is the load
  // phase's round trip less the idle one's, null without replies in both.
  nlohmann::ordered_json Object() const;
  // The phases' lines and "    ping under load adds M ms median, P ms p99".
  std::string Text() const;

 private:
  stamp::TSendConfig FConfig;
  stamp::TStampSockets& FSockets;
  std::string FReflector;
  std::atomic<bool> FStop{false};
  std::thread FLoad;
  stamp::TPingResult FIdle, FLoaded;
  std::chrono::steady_clock::time_point FLoadStart;
  std::int64_t FLoadNs = 0;
};

}  // namespace quillmere::cli
