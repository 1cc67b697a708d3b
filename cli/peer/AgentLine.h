// SPDX-License-Identifier: MIT
// The agent's lines to its client after the handshake (AgentSession.h, AgentServer.h), each
// read as what it must be: a line of another shape or with a field of another type does not
// read, and the client ends the run with "the agent sent a line this version does not read".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/protocol/AgentLimits.h"
#include "peer/FarFigures.h"

namespace quillmere::cli::agent {

inline constexpr const char* UnreadableLine = "the agent sent a line this version does not read";

struct TAgentLine {
  enum class TKind {
    Limits,    // {"limits":{"max_rate":N,"max_duration":S,"max_sessions":K}}
    Clock,     // {"clock":[t1,t2,t3],"synced":B}
    Accepted,  // {"accepted":"what was asked"}
    Ready,     // {"ready":true}
    Out,       // {"out":{...} or "text"}: Figures when it is an interval or a summary
    Err,       // {"err":"text"}
    Ended,     // {"ended":N}
    Exit,      // {"exit":N}
    Error,     // {"error":"why"}: the agent refused, or ended the session
  };
  TKind Kind = TKind::Error;
  std::string Tag;                     // "run": which of the session's runs ("" for the only one)
  std::string Text;                    // Accepted, Err, Error
  int Code = 0;                        // Ended, Exit
  std::optional<TFarFigures> Figures;  // Out
  TAgentLimits Limits;                 // Limits
  std::int64_t Stamps[3] = {};         // Clock: ours echoed, the agent's receipt and answer
  bool Synced = false;                 // Clock: the agent's clock is kept synchronised
};

// The line this object is; none when it does not read as one.
std::optional<TAgentLine> ReadAgentLine(const nlohmann::json& line);

}  // namespace quillmere::cli::agent
