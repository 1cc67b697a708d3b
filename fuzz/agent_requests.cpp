// SPDX-License-Identifier: MIT
// What the agent reads from a client: the answer to its greeting, then requests and the lines
// of a running session, on a channel that is authenticated or not (the first byte's low bit).
#include "ChannelInput.h"
#include "agent/protocol/Handshake.h"
#include "agent/server/AgentRequest.h"
#include "agent/server/AgentSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::cli::agent;
  if (size == 0) return 0;
  const TAgentLimits limits{.MaxRate = 1000, .MaxDuration = 60, .MaxSessions = 1};
  bool first = true;
  quillmere::fuzz::EachLine(data + 1, size - 1, data[0] & 1, [&](const nlohmann::json& line) {
    if (first) (void)ReadHello(line);
    first = false;
    const TWorkerRun run = WorkerRunFor(line, limits, "10.0.0.1", "10.0.0.2");
    // Every run goes to the client and nowhere else.
    for (const TSessionRun& r : run.Runs) {
      const bool transmit = r.Options.Command == quillmere::cli::TCommand::Transmit;
      if (transmit ? r.Options.Settings.DestAddr != "10.0.0.1"
                   : r.Options.Settings.LocalAddr != "10.0.0.2")
        __builtin_trap();
    }
    (void)ReadClientLine(line);
  });
  return 0;
}
