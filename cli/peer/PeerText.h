// SPDX-License-Identifier: MIT
// The agent's figures as text, under our own line.
#pragma once

#include <string>

#include "peer/FarFigures.h"

namespace quillmere::cli::agent {

// The agent's interval or summary as the text line under ours.
std::string PeerText(const TFarFigures& figures);

}  // namespace quillmere::cli::agent
