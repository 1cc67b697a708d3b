// SPDX-License-Identifier: MIT
#include "peer/PeerMerge.h"

#include <chrono>
#include <ostream>

#include "peer/PeerText.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

// How long our line waits for the agent's of the same interval: its interval ends about when
// ours does, but it may come a little later.
constexpr auto PeerWait = 1500ms;

}  // namespace

const TFarFigures* TPeerMerge::PeerOf(std::uint64_t interval) {
  return FPeer.Get(FTag, interval, std::chrono::steady_clock::now() + PeerWait);
}

void TPeerMerge::Print(const std::string& line) {
  FOut << (FJson || FLabel.empty() ? "" : "[" + FLabel + "] ") << line << "\n";
}

void TPeerMerge::Line(const std::string& line) {
  if (FJson) {
    JsonLine(line);
  } else {
    TextLine(line);
  }
  FOut << std::flush;
}

void TPeerMerge::TextLine(const std::string& line) {
  // The summary block: its "---" line and the sender lines under it.
  if (line.rfind("---", 0) == 0 || (!FHeld.empty() && line.rfind(' ', 0) == 0)) {
    FHeld.push_back(line);
    return;
  }
  Print(line);
  if (line.empty() || line[0] < '0' || line[0] > '9') return;
  const TFarFigures* peer = PeerOf(++FIntervals);
  // An interval of ours after the agent's run has ended has no counterpart to show.
  if (peer || !FPeer.RunEnded(FTag))
    Print("  " + (peer ? PeerText(*peer) : std::string("peer: no figures for this interval")));
}

void TPeerMerge::JsonLine(const std::string& line) {
  nlohmann::ordered_json o = nlohmann::ordered_json::parse(line, nullptr, false);
  if (o.is_discarded() || !o.is_object()) return Print(line);
  if (!FLabel.empty()) o["direction"] = FLabel;
  if (o.value("summary", false)) {
    FHeld = {o.dump()};
    return;
  }
  if (o.contains("interval")) {
    const TFarFigures* peer = PeerOf(o.value("interval", std::uint64_t{0}));
    o["peer"] = peer ? peer->Object : nlohmann::json();
  }
  Print(o.dump());
}

void TPeerMerge::End(const std::string& ourSummary) {
  const TFarFigures* peer = FPeer.Get(FTag, 0, std::chrono::steady_clock::now() + 2s);
  const std::optional<TFarFigures> ours =
      ReadFarFigures(nlohmann::json::parse(ourSummary, nullptr, false));
  std::optional<TBothEnds> both;
  if (peer && ours && ours->Rx != peer->Rx) {
    const TFarFigures& sender = ours->Rx ? *peer : *ours;
    const TFarFigures& receiver = ours->Rx ? *ours : *peer;
    both = TBothEnds{sender.Report.Datagrams, receiver.Received()};
  }
  if (FJson) {
    if (!FHeld.empty()) {
      nlohmann::ordered_json summary = nlohmann::ordered_json::parse(FHeld[0]);
      summary["peer"] = peer ? peer->Object : nlohmann::json();
      if (both) {
        const nlohmann::ordered_json ends = BothEndsObject(*both);
        summary["both_ends"] = ends;
        summary["peer"]["both_ends"] = ends;
      }
      Print(summary.dump());
    }
  } else {
    for (const std::string& line : FHeld) Print(line);
    if (peer) Print("--- " + PeerText(*peer));
    if (both) Print("--- " + BothEndsText(*both));
  }
  FOut << std::flush;
}

}  // namespace quillmere::cli::agent
