// SPDX-License-Identifier: MIT
#include "agent/protocol/ControlChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillmere::cli::agent {
namespace {

int MsUntil(TDeadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd watched{fd, events, 0};
  return poll(&watched, 1, timeoutMs) > 0;
}

}  // namespace

TControlChannel::~TControlChannel() {
  if (FFd >= 0) close(FFd);
}

bool TControlChannel::Fill(TDeadline deadline) {
  if (FClosed) return false;
  if (!WaitFor(FFd, POLLIN, MsUntil(deadline))) {
    FError = "no answer in time";
    return false;
  }
  char bytes[4096];
  const ssize_t got = recv(FFd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) {
    FClosed = true;
    FError = got == 0 ? "closed by the peer" : std::string(std::strerror(errno));
    return false;
  }
  FBuffer.append(bytes, static_cast<std::size_t>(got));
  return true;
}

TMessage TControlChannel::Read(TDeadline deadline) {
  for (;;) {
    const std::size_t end = FBuffer.find('\n');
    if (end != std::string::npos) {
      if (end > MaxLineBytes) break;
      const std::string line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 1);
      nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
      if (!object.is_object()) return {std::nullopt, "not a JSON object"};
      return {std::move(object), {}};
    }
    if (FBuffer.size() > MaxLineBytes) break;
    if (!Fill(deadline)) return {std::nullopt, FError};
  }
  FError = "a message longer than " + std::to_string(MaxLineBytes) + " bytes";
  return {std::nullopt, FError};
}

bool TControlChannel::Waiting(int timeoutMs) {
  if (FBuffer.find('\n') != std::string::npos || FClosed) return true;
  return WaitFor(FFd, POLLIN, timeoutMs);
}

bool TControlChannel::Write(const nlohmann::json& object, TDeadline deadline) {
  const std::string line = object.dump() + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t put =
        send(FFd, line.data() + sent, line.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) {
      FError = std::strerror(errno);
      return false;
    }
    // A peer that stops reading fills its window; it may not hold the caller past the deadline.
    if (!WaitFor(FFd, POLLOUT, MsUntil(deadline))) {
      FError = "the peer stopped reading";
      return false;
    }
  }
  return true;
}

}  // namespace quillmere::cli::agent
