// SPDX-License-Identifier: MIT
// Our lines with the agent's figures beside them, as they come: each interval line of ours with
// the agent's interval of the same number ("peer" in JSON, a "  peer ..." line under it in text),
// our summary held until the end and printed with the agent's.
//
// Used from one thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "peer/PeerFigures.h"

namespace quillmere::cli::agent {

class TPeerMerge {
 public:
  // label: "forward"/"reverse" in a bidirectional run (the JSON key "direction", a text
  // prefix), "" otherwise; tag: the agent's run that pairs with ours.
  TPeerMerge(bool json, std::string label, std::string tag, TPeerFigures& peer, std::ostream& out)
      : FJson(json), FLabel(std::move(label)), FTag(std::move(tag)), FPeer(peer), FOut(out) {}

  void Line(const std::string& line);
  // Our summary, then the agent's, then what both ends say of the direction: the datagrams
  // sent less the distinct numbers received ("both_ends" in both summaries' JSON, a line of its
  // own in text). ourSummary: our run's summary as its JSON line ("" when it gave none).
  void End(const std::string& ourSummary);

 private:
  void JsonLine(const std::string& line);
  void TextLine(const std::string& line);
  const TFarFigures* PeerOf(std::uint64_t interval);
  void Print(const std::string& line);

  const bool FJson;
  const std::string FLabel, FTag;
  TPeerFigures& FPeer;
  std::ostream& FOut;
  std::uint64_t FIntervals = 0;    // our text interval lines so far
  std::vector<std::string> FHeld;  // our summary, printed after the agent's has come
};

}  // namespace quillmere::cli::agent
