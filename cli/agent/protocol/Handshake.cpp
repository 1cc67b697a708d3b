// SPDX-License-Identifier: MIT
#include "agent/protocol/Handshake.h"

#include <optional>

#include "agent/protocol/Bytes.h"
#include "agent/protocol/Fields.h"
#include "agent/protocol/LineAuth.h"
#include "agent/protocol/Proof.h"

namespace quillmere::cli::agent {
namespace {

// A 32-byte field of a message in hexadecimal, if it is one.
std::optional<std::array<std::uint8_t, 32>> Field(const nlohmann::json& o, const char* name) {
  std::array<std::uint8_t, 32> bytes{};
  const std::optional<std::string> text = TextField(o, name);
  if (!text || !ReadHex(*text, bytes)) return std::nullopt;
  return bytes;
}

std::string Refuse(TControlChannel& channel, const std::string& why, TDeadline deadline) {
  channel.Write({{"error", why}}, deadline);
  return why;
}

// Both ends switch to authenticated lines with the keys of this connection.
std::string Seal(TControlChannel& channel, const TKey& key, const TNonce& agentNonce,
                 const TNonce& clientNonce, TRole mine) {
  const std::optional<TLineKeys> keys = DeriveLineKeys(key, agentNonce, clientNonce, mine);
  if (!keys) return "the cryptographic library failed";
  channel.Authenticate(*keys);
  return {};
}

// The reason of an {"error":...} line: none for another line, "" when it is not text.
std::optional<std::string> RefusalOf(const nlohmann::json& o) {
  if (!o.is_object() || !o.contains("error")) return std::nullopt;
  return TextField(o, "error").value_or("");
}

}  // namespace

TGreeting ReadGreeting(const nlohmann::json& o) {
  if (const std::optional<std::string> refusal = RefusalOf(o))
    return {std::nullopt, refusal->empty() ? NotAnAgent : "the agent refused: " + *refusal};
  const std::optional<int> version = IntField(o, "version");
  const std::optional<TNonce> nonce = Field(o, "nonce");
  if (TextField(o, "agent") != "quillmere" || !version || !nonce) return {};
  if (*version != ProtocolVersion)
    return {std::nullopt, "the agent speaks another version of the control protocol"};
  return {nonce, {}};
}

std::optional<THello> ReadHello(const nlohmann::json& o) {
  const auto nonce = Field(o, "nonce");
  const auto proof = Field(o, "proof");
  if (!nonce || !proof) return std::nullopt;
  return THello{*nonce, *proof};
}

std::string AgentHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline) {
  const std::optional<TNonce> mine = NewNonce();
  if (!mine) return Refuse(channel, "the agent's random source failed", deadline);
  if (!channel.Write({{"agent", "quillmere"}, {"version", ProtocolVersion}, {"nonce", Hex(*mine)}},
                     deadline))
    return channel.Error();
  const TMessage hello = channel.Read(deadline);
  if (!hello.Object) return hello.Error;
  const std::optional<THello> theirs = ReadHello(*hello.Object);
  if (!theirs) return Refuse(channel, "expected nonce and proof", deadline);
  if (!Verify(key, TRole::Client, *mine, theirs->Nonce, theirs->Proof))
    return Refuse(channel, "wrong key", deadline);
  if (!channel.Write({{"proof", Hex(Prove(key, TRole::Agent, theirs->Nonce, *mine))}}, deadline))
    return channel.Error();
  return Seal(channel, key, *mine, theirs->Nonce, TRole::Agent);
}

std::string ClientHandshake(TControlChannel& channel, const TKey& key, TDeadline deadline) {
  const TMessage hello = channel.Read(deadline);
  if (!hello.Object) return "no greeting from the agent: " + hello.Error;
  const TGreeting greeting = ReadGreeting(*hello.Object);
  if (!greeting.Nonce) return greeting.Error;
  const TNonce theirs = *greeting.Nonce;
  const std::optional<TNonce> mine = NewNonce();
  if (!mine) return "the system's random source failed";
  if (!channel.Write(
          {{"nonce", Hex(*mine)}, {"proof", Hex(Prove(key, TRole::Client, theirs, *mine))}},
          deadline))
    return channel.Error();
  const TMessage answer = channel.Read(deadline);
  if (!answer.Object) return "the agent closed the connection: " + answer.Error;
  if (const std::optional<std::string> refusal = RefusalOf(*answer.Object)) {
    // Without a key the client proves the key of zeros, which an agent with a key refuses.
    if (*refusal == "wrong key" && key == TKey{})
      return "the agent has a key, and none was given: name its key file with --key-file FILE";
    if (refusal->empty()) return NotAnAgent;
    return "the agent refused: " + *refusal;
  }
  const auto proof = Field(*answer.Object, "proof");
  if (!proof || !Verify(key, TRole::Agent, *mine, theirs, *proof))
    return "the agent does not hold the key";
  return Seal(channel, key, theirs, *mine, TRole::Client);
}

}  // namespace quillmere::cli::agent
