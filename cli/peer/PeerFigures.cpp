// SPDX-License-Identifier: MIT
#include "peer/PeerFigures.h"

#include <algorithm>
#include <ostream>

namespace quillmere::cli::agent {
namespace {

// Gathers the agent's lines into figures filed by run tag and interval number. Get, Drain and
// ToTheEnd differ in how long they wait, but each hands waiting lines one at a time to TakeOne,
// which updates the shared state. Once FEnded is set they stop reading, though Get still finds
// figures already stored.
int MsLeftUntil(TPeerFigures::TTime until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace

const TFarFigures* TPeerFigures::Have(const std::string& tag, std::uint64_t interval) const {
  const auto it = FFigures.find({tag, interval});
  return it == FFigures.end() ? nullptr : &it->second;
}

// Looks in the store before waiting, so figures that came earlier are returned even when until has
// passed. Lines for other runs or intervals met on the way are stored for later calls.
const TFarFigures* TPeerFigures::Get(const std::string& tag, std::uint64_t interval, TTime until) {
  for (;;) {
    if (const TFarFigures* got = Have(tag, interval)) return got;
    if (FEnded || !FClient.Waiting(MsLeftUntil(until))) return nullptr;
    TakeOne();
  }
}

void TPeerFigures::Drain() {
  while (!FEnded && FClient.Waiting(0)) TakeOne();
}

void TPeerFigures::ToTheEnd(TTime until) {
  while (!FEnded && FClient.Waiting(MsLeftUntil(until))) TakeOne();
}

void TPeerFigures::TakeOne() {
  std::string error;
  const std::optional<TAgentLine> m =
      FClient.Next(std::chrono::steady_clock::now() + std::chrono::seconds(2), error);
  if (!m) {
    FErr << "quillmere-cli: " << (error == UnreadableLine ? "" : "lost the agent: ") << error
         << std::endl;
    // Both flags are set, unlike at Exit, which sets only FEnded; that is how Lost tells a broken
    // session from a finished one.
    FEnded = FLost = true;
    return;
  }
  switch (m->Kind) {
    case TAgentLine::TKind::Err:
      FErr << "quillmere-cli: agent: " << m->Text << std::endl;
      break;
    case TAgentLine::TKind::Error:
      FErr << "quillmere-cli: the agent ended the session: " << m->Text << std::endl;
      FEnded = FLost = true;
      break;
    case TAgentLine::TKind::Ended:
      FRunsEnded.insert(m->Tag);
      break;
    case TAgentLine::TKind::Exit:
      FExit = m->Code;
      FEnded = true;
      break;
    case TAgentLine::TKind::Out:
      // Output without figures is dropped. A summary goes under 0, and a repeated number replaces
      // the earlier entry.
      if (m->Figures)
        FFigures.insert_or_assign({m->Tag, m->Figures->Summary ? 0 : m->Figures->Report.Interval},
                                  *m->Figures);
      break;
    default:
      break;
  }
}

}  // namespace quillmere::cli::agent
