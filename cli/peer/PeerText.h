// SPDX-License-Identifier: MIT
// The agent's figures as text, under our own line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::cli::agent {

// The agent's interval or summary object as the text line under ours.
std::string PeerText(const nlohmann::json& figures);

}  // namespace quillmere::cli::agent
