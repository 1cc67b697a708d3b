// SPDX-License-Identifier: MIT
// What a client reads from an agent, or from anything that answers at its address: the
// greeting, the proof's answer, then every line of a run, with their figures as text.
#include "ChannelInput.h"
#include "agent/protocol/Handshake.h"
#include "peer/AgentLine.h"
#include "peer/PeerText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::cli::agent;
  if (size == 0) return 0;
  bool first = true;
  quillmere::fuzz::EachLine(data + 1, size - 1, data[0] & 1, [&](const nlohmann::json& line) {
    if (first) (void)ReadGreeting(line);
    first = false;
    const std::optional<TAgentLine> read = ReadAgentLine(line);
    if (read && read->Figures) (void)PeerText(*read->Figures);
  });
  return 0;
}
