// SPDX-License-Identifier: MIT
// How quillmere-cli rx shows a sender's one-way delay: in its JSON, in its text lines, and the
// note that says once why a sender's stamps give none.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rx/RxFigures.h"

namespace quillmere::cli {

// {"min":..,"median":..,"p99":..,"max":..} in ms; null without delays.
nlohmann::ordered_json OneWayDelayObject(const std::optional<TDelayFigures>& delay);
// "delay 0.101/0.150/0.400/1.000 ms (min/median/p99/max)".
std::string OneWayDelayText(const TDelayFigures& delay);
// The interval line's part for the senders with delays ("   delay ..."; with several
// senders each one's address before its figures), or empty.
std::string IntervalDelayText(const std::vector<TSenderFigures>& senders);
// Why the sender's stamps give no delay, for a person; empty when they do or it sends none.
std::string DelayNote(const TSenderFigures& sender);

}  // namespace quillmere::cli
