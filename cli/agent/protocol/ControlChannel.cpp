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

using namespace std::chrono_literals;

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

TMessage TControlChannel::Broken(std::string why, TDeadline deadline) {
  // The peer hears why, in a line of its own that it can check, and nothing after it.
  Write({{"error", why}}, std::min(deadline, std::chrono::steady_clock::now() + 1s));
  FBroken = true;
  FError = std::move(why);
  return {std::nullopt, FError};
}

TMessage TControlChannel::Read(TDeadline deadline) {
  if (FBroken) return {std::nullopt, FError};
  for (;;) {
    const std::size_t end = FBuffer.find('\n');
    if (end != std::string::npos) {
      if (end > MaxLineBytes) break;
      const std::string line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 1);
      std::string_view json = line;
      if (FKeys) {
        const std::optional<std::string_view> opened = OpenLine(FKeys->Receive, FReceived, line);
        if (!opened)
          return Broken("a line failed its check: the connection was changed on the way", deadline);
        ++FReceived;
        json = *opened;
      }
      nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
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
  if (FBuffer.find('\n') != std::string::npos || FClosed || FBroken) return true;
  return WaitFor(FFd, POLLIN, timeoutMs);
}

bool TControlChannel::Write(const nlohmann::json& object, TDeadline deadline) {
  if (FBroken) return false;
  // Text that is not UTF-8 (a run's line of output, say) is sent with replacement characters.
  const std::string json = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string line = (FKeys ? SealLine(FKeys->Send, FSent++, json) : json) + "\n";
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
