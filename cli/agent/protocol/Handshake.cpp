// SPDX-License-Identifier: MIT
#include "agent/protocol/Handshake.h"

#include <optional>

#include "agent/protocol/Bytes.h"
#include "agent/protocol/Proof.h"

namespace quillmere::cli::agent {
namespace {

// A 32-byte field of a message in hexadecimal, if it is one.
std::optional<std::array<std::uint8_t, 32>> Field(const nlohmann::json& o, const char* name) {
  std::array<std::uint8_t, 32> bytes{};
  const auto it = o.find(name);
  if (it == o.end() || !it->is_string() || !ReadHex(it->get_ref<const std::string&>(), bytes))
    return std::nullopt;
  return bytes;
}

std::string Refuse(TControlChannel& channel, const std::string& why, TDeadline deadline) {
  channel.Write({{"error", why}}, deadline);
  return why;
}

}  // namespace

std::string AgentHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline) {
  const std::optional<TNonce> mine = NewNonce();
  if (!mine) return Refuse(channel, "the agent's random source failed", deadline);
  if (!channel.Write({{"agent", "quillmere"}, {"version", ProtocolVersion}, {"nonce", Hex(*mine)}},
                     deadline))
    return channel.Error();
  const TMessage hello = channel.Read(deadline);
  if (!hello.Object) return hello.Error;
  const auto theirs = Field(*hello.Object, "nonce");
  const auto proof = Field(*hello.Object, "proof");
  if (!theirs || !proof) return Refuse(channel, "expected nonce and proof", deadline);
  if (!Verify(key, TRole::Client, *mine, *theirs, *proof))
    return Refuse(channel, "wrong key", deadline);
  if (!channel.Write({{"proof", Hex(Prove(key, TRole::Agent, *theirs, *mine))}}, deadline))
    return channel.Error();
  return {};
}

std::string ClientHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline) {
  const TMessage hello = channel.Read(deadline);
  if (!hello.Object) return "no greeting from the agent: " + hello.Error;
  if (hello.Object->contains("error"))
    return "the agent refused: " + hello.Object->value("error", "");
  if (hello.Object->value("agent", "") != "quillmere") return "not a quillmere agent";
  if (hello.Object->value("version", 0) != ProtocolVersion)
    return "the agent speaks another version of the control protocol";
  const auto theirs = Field(*hello.Object, "nonce");
  const std::optional<TNonce> mine = NewNonce();
  if (!theirs) return "not a quillmere agent";
  if (!mine) return "the system's random source failed";
  if (!channel.Write(
          {{"nonce", Hex(*mine)}, {"proof", Hex(Prove(key, TRole::Client, *theirs, *mine))}},
          deadline))
    return channel.Error();
  const TMessage answer = channel.Read(deadline);
  if (!answer.Object) return "the agent closed the connection: " + answer.Error;
  if (answer.Object->contains("error"))
    return "the agent refused: " + answer.Object->value("error", "");
  const auto proof = Field(*answer.Object, "proof");
  if (!proof || !Verify(key, TRole::Agent, *mine, *theirs, *proof))
    return "the agent does not hold the key";
  return {};
}

}  // namespace quillmere::cli::agent
