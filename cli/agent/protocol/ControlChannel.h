// SPDX-License-Identifier: MIT
// One control connection of the agent: JSON objects, one a line, each at most MaxLineBytes,
// with every wait bounded by a deadline, so that a peer that stops reading or writing can hold
// nothing up for longer than the caller allows. Once the handshake has proved the key, every
// line is authenticated (LineAuth.h): a line that fails its check ends the connection, and the
// peer is told why.
//
// Used from one thread. Owns the connected socket and closes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/protocol/LineAuth.h"

namespace quillmere::cli::agent {

inline constexpr std::size_t MaxLineBytes = 16384;
// 2: every line after the handshake authenticated.
inline constexpr int ProtocolVersion = 2;

using TDeadline = std::chrono::steady_clock::time_point;

struct TMessage {
  std::optional<nlohmann::json> Object;  // none: Error says why ("closed by the peer", ...)
  std::string Error;
};

class TControlChannel {
 public:
  explicit TControlChannel(int fd) : FFd(fd) {}
  ~TControlChannel();
  TControlChannel(const TControlChannel&) = delete;
  TControlChannel& operator=(const TControlChannel&) = delete;

  // The next line as a JSON object. A line longer than MaxLineBytes, one that is not a JSON
  // object, one that fails its check, the peer's close and the deadline are errors.
  TMessage Read(TDeadline deadline);
  // Whether a whole line or the peer's close waits (reading it will not block), within timeoutMs.
  bool Waiting(int timeoutMs);
  // Sends one object and a newline; false (Error says why) when the peer has not taken it all
  // by the deadline or has gone.
  bool Write(const nlohmann::json& object, TDeadline deadline);
  // From now on every line is authenticated with these keys.
  void Authenticate(const TLineKeys& keys) { FKeys = keys; }
  const std::string& Error() const { return FError; }
  int Fd() const { return FFd; }

 private:
  bool Fill(TDeadline deadline);
  TMessage Broken(std::string why, TDeadline deadline);

  int FFd;
  std::string FBuffer;  // received bytes not yet handed out as lines
  bool FClosed = false;
  std::string FError;
  std::optional<TLineKeys> FKeys;
  std::uint64_t FSent = 0, FReceived = 0;  // lines of each direction since Authenticate
  bool FBroken = false;                    // a line failed its check: nothing more is read
};

}  // namespace quillmere::cli::agent
