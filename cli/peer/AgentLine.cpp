// SPDX-License-Identifier: MIT
#include "peer/AgentLine.h"

#include "agent/protocol/Fields.h"

namespace quillmere::cli::agent {
namespace {

using TKind = TAgentLine::TKind;

// Shared by the kinds that carry one string; a field TextField cannot read makes the whole line
// unreadable rather than leaving Text empty.
std::optional<TAgentLine> Text(TKind kind, const nlohmann::json& o, const char* name) {
  const std::optional<std::string> text = TextField(o, name);
  if (!text) return std::nullopt;
  TAgentLine line;
  line.Kind = kind;
  line.Text = *text;
  return line;
}

std::optional<TAgentLine> Code(TKind kind, const nlohmann::json& o, const char* name) {
  const std::optional<int> code = IntField(o, name);
  if (!code) return std::nullopt;
  TAgentLine line;
  line.Kind = kind;
  line.Code = *code;
  return line;
}

// All three limits must read, so a caller never sees a partly filled set with zeros standing for
// the rest.
std::optional<TAgentLine> Limits(const nlohmann::json& o) {
  const nlohmann::json& l = o["limits"];
  const auto rate = CountField(l, "max_rate");
  const auto duration = NumberField(l, "max_duration");
  const auto sessions = IntField(l, "max_sessions");
  if (!rate || !duration || !sessions) return std::nullopt;
  TAgentLine line;
  line.Kind = TKind::Limits;
  line.Limits = {.MaxRate = *rate, .MaxDuration = *duration, .MaxSessions = *sessions};
  return line;
}

std::optional<TAgentLine> Clock(const nlohmann::json& o) {
  const nlohmann::json& stamps = o["clock"];
  const std::optional<bool> synced = FlagField(o, "synced");
  // The array test comes before the size and the indexing below, which rely on there being exactly
  // three elements.
  if (!synced || !stamps.is_array() || stamps.size() != 3) return std::nullopt;
  TAgentLine line;
  line.Kind = TKind::Clock;
  line.Synced = *synced;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!stamps[i].is_number_integer()) return std::nullopt;
    line.Stamps[i] = stamps[i].get<std::int64_t>();
  }
  return line;
}

// Three shapes are accepted: a string, an object that is not figures, such as a start record, and
// figures. The first two leave Figures unset, which TPeerFigures takes as nothing to store.
std::optional<TAgentLine> Out(const nlohmann::json& o) {
  const nlohmann::json& out = o["out"];
  TAgentLine line;
  line.Kind = TKind::Out;
  if (out.is_string()) return line;  // a line of its run that is not JSON
  if (!out.is_object()) return std::nullopt;
  if (IsFigures(out)) {
    line.Figures = ReadFarFigures(out);
    // An object that claims to be figures but does not read fails the line, so it is not mistaken
    // for plain output.
    if (!line.Figures) return std::nullopt;
  }
  return line;
}

// The first key found decides the kind, and its reader's failure is final: no later key is tried.
// An object with none of these keys does not read.
std::optional<TAgentLine> Kind(const nlohmann::json& o) {
  if (o.contains("limits")) return Limits(o);
  if (o.contains("clock")) return Clock(o);
  if (o.contains("accepted")) return Text(TKind::Accepted, o, "accepted");
  if (o.contains("ready")) {
    // Compares an optional with true, so an unreadable flag is refused just as false is.
    if (FlagField(o, "ready") != true) return std::nullopt;
    TAgentLine line;
    line.Kind = TKind::Ready;
    return line;
  }
  if (o.contains("out")) return Out(o);
  if (o.contains("err")) return Text(TKind::Err, o, "err");
  if (o.contains("ended")) return Code(TKind::Ended, o, "ended");
  if (o.contains("exit")) return Code(TKind::Exit, o, "exit");
  if (o.contains("error")) return Text(TKind::Error, o, "error");
  return std::nullopt;
}

}  // namespace

// Reads the kind first, then the run tag that any kind may carry. Without "run" the Tag stays
// empty, but a "run" that is not text rejects the line, since its figures could not be matched to
// a run.
std::optional<TAgentLine> ReadAgentLine(const nlohmann::json& o) {
  if (!o.is_object()) return std::nullopt;
  std::optional<TAgentLine> line = Kind(o);
  if (!line) return std::nullopt;
  if (o.contains("run")) {
    const std::optional<std::string> tag = TextField(o, "run");
    if (!tag) return std::nullopt;
    line->Tag = *tag;
  }
  return line;
}

}  // namespace quillmere::cli::agent
