// SPDX-License-Identifier: MIT
#include "output/DelayLines.h"

#include <cstdio>

#include "output/IntervalLine.h"

namespace quillmere::cli {

nlohmann::ordered_json OneWayDelayObject(const std::optional<TDelayFigures>& delay) {
  if (!delay) return nullptr;
  return {{"min", JsonFigure(delay->MinMs)},
          {"median", JsonFigure(delay->MedianMs)},
          {"p99", JsonFigure(delay->P99Ms)},
          {"max", JsonFigure(delay->MaxMs)}};
}

std::string OneWayDelayText(const TDelayFigures& d) {
  char text[120];
  std::snprintf(text, sizeof text, "delay %.3f/%.3f/%.3f/%.3f ms (min/median/p99/max)", d.MinMs,
                d.MedianMs, d.P99Ms, d.MaxMs);
  return text;
}

std::string IntervalDelayText(const std::vector<TSenderFigures>& senders) {
  std::string text;
  for (const TSenderFigures& s : senders) {
    if (!s.Delay) continue;
    text += "   " + (senders.size() > 1 ? s.From + " " : std::string()) + OneWayDelayText(*s.Delay);
  }
  return text;
}

std::string DelayNote(const TSenderFigures& s) {
  switch (s.DelayBlock) {
    case TDelayBlock::Monotonic:
      return s.From +
             " stamps its monotonic clock: jitter only, no one-way delay (tx --timestamps "
             "realtime gives one)";
    case TDelayBlock::OtherHost:
      return s.From +
             " stamps realtime on another host: no one-way delay unless both clocks are kept "
             "synchronised (rx --clocks-synced)";
    case TDelayBlock::NoTai:
      return s.From + " stamps TAI, and this host keeps no TAI offset: no one-way delay";
    case TDelayBlock::TooMany:
      return s.From + ": no one-way delay, a receive thread keeps the delays of " +
             std::to_string(MaxDelayedSenders) + " stamped senders at most";
    default:
      return {};
  }
}

}  // namespace quillmere::cli
