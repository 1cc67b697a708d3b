// SPDX-License-Identifier: MIT
// The client's end of a control connection: connect, prove the key, ask for a worker run and
// read what it says.
//
// Used from one thread.
#pragma once

#include <memory>
#include <string>

#include "agent/protocol/AgentKey.h"
#include "agent/protocol/AgentLimits.h"
#include "agent/protocol/ControlChannel.h"
#include "peer/AgentLine.h"

namespace quillmere::cli::agent {

class TAgentClient {
 public:
  // Connects to "ADDR:PORT", proves the key both ways and learns the agent's limits, by the
  // deadline; none with the reason in `error`.
  static std::unique_ptr<TAgentClient> Open(const std::string& address, const TKey& key,
                                            TDeadline deadline, std::string& error);

  // Compares the agent's clock with ours: the JSON of what was measured ({"offset_ms",
  // "round_trip_ms", "synced":{"here","agent"}}), or null when the agent did not answer.
  nlohmann::json CompareClocks(TDeadline deadline);
  // Asks for a run and waits until its worker is ready: "" then, else the agent's reason.
  std::string Start(const nlohmann::json& request, TDeadline deadline);
  // The agent's next line ({"out":..}, {"err":..}, {"exit":N}, ...); none with the reason in
  // `error` (the agent is told when its line could not be read).
  std::optional<TAgentLine> Next(TDeadline deadline, std::string& error);
  const TAgentLimits& Limits() const { return FLimits; }
  bool Waiting(int timeoutMs) { return FChannel.Waiting(timeoutMs); }
  // Ends the run early, as an interrupt ends a run here.
  void Stop(TDeadline deadline) { FChannel.Write({{"stop", true}}, deadline); }

  explicit TAgentClient(int fd) : FChannel(fd) {}

 private:
  TControlChannel FChannel;
  TAgentLimits FLimits;
};

}  // namespace quillmere::cli::agent
