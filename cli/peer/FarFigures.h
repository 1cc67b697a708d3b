// SPDX-License-Identifier: MIT
// The agent's figures of one interval or of its summary, read from its JSON line into a typed
// record: a key that is missing or of another type makes the line unreadable, so that a figure
// renamed on one side is an error, never a 0 printed in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "Figures.h"
#include "rx/RxFigures.h"

namespace quillmere::cli::agent {

struct TFarFigures {
  bool Rx = false;       // a receiver's figures, else a sender's
  bool Summary = false;  // the run's summary, else an interval
  // An interval's (Interval, Datagrams, Rate, Refused), a summary's Ms, Datagrams and Refused.
  TIntervalReport Report;
  std::optional<double> LossPct;        // a receiver's interval: none before any sender
  std::uint64_t QueueDrops = 0;         // a receiver's
  std::vector<TSenderFigures> Senders;  // a receiver's: Counts (Received, Lost, Late,
                                        // Duplicates) and, in a summary, LostTotal
  nlohmann::json Object;                // the line as the agent sent it, for JSON output

  // Distinct numbers that arrived, over every sender.
  std::uint64_t Received() const;
};

// Whether the agent's run printed figures in this object (an interval or a summary); others
// (its start record) are no figures.
bool IsFigures(const nlohmann::json& out);

// The figures of such an object; none when it does not read as one.
std::optional<TFarFigures> ReadFarFigures(const nlohmann::json& out);

}  // namespace quillmere::cli::agent
