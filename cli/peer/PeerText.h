// SPDX-License-Identifier: MIT
// The agent's figures as text, under our own line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Figures.h"

#include "peer/FarFigures.h"

namespace quillmere::cli::agent {

// The agent's interval or summary as the text line under ours.
std::string PeerText(const TFarFigures& figures);

// A direction of the run as both ends saw it: "both ends: sent 2999, received 2989, lost 10
// (0.33 %)"; and as JSON, {"sent":S,"received":R,"lost":L,"loss_pct":P} (P null when S is 0).
std::string BothEndsText(const TBothEnds& both);
nlohmann::ordered_json BothEndsObject(const TBothEnds& both);

}  // namespace quillmere::cli::agent
