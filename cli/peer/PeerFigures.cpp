// SPDX-License-Identifier: MIT
#include "peer/PeerFigures.h"

#include <algorithm>
#include <ostream>

namespace quillmere::cli::agent {
namespace {

int MsLeftUntil(TPeerFigures::TTime until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace

const nlohmann::json* TPeerFigures::Have(const std::string& tag, std::uint64_t interval) const {
  const auto it = FFigures.find({tag, interval});
  return it == FFigures.end() ? nullptr : &it->second;
}

const nlohmann::json* TPeerFigures::Get(const std::string& tag, std::uint64_t interval,
                                        TTime until) {
  for (;;) {
    if (const nlohmann::json* got = Have(tag, interval)) return got;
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
  const TMessage m = FClient.Next(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  if (!m.Object) {
    FErr << "quillmere-cli: lost the agent: " << m.Error << std::endl;
    FEnded = true;
    return;
  }
  const std::string tag = m.Object->value("run", "");
  if (m.Object->contains("err"))
    FErr << "quillmere-cli: agent: " << m.Object->value("err", "") << std::endl;
  if (m.Object->contains("ended")) FRunsEnded.insert(tag);
  if (m.Object->contains("exit")) {
    FExit = m.Object->value("exit", 1);
    FEnded = true;
  }
  const nlohmann::json& o = m.Object->value("out", nlohmann::json());
  if (!o.is_object()) return;
  if (o.value("summary", false)) {
    FFigures[{tag, 0}] = o;
  } else if (o.contains("interval")) {
    FFigures[{tag, o.value("interval", std::uint64_t{0})}] = o;
  }
}

}  // namespace quillmere::cli::agent
