// SPDX-License-Identifier: MIT
#include "peer/AgentClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/protocol/Clocks.h"
#include "agent/protocol/Handshake.h"

namespace quillmere::cli::agent {
namespace {

// A connected TCP socket (blocking again) by the deadline, or -1 with the reason.
int ConnectBy(const std::string& address, TDeadline deadline, std::string& error) {
  const auto colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (colon == std::string::npos ||
      inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr) != 1) {
    error = "not an agent address: " + address;
    return -1;
  }
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (result != 0 && errno == EINPROGRESS) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLOUT, 0};
    int failure = ETIMEDOUT;
    socklen_t length = sizeof failure;
    if (poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0)
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
    errno = failure;
    result = failure == 0 ? 0 : -1;
  }
  if (result != 0) {
    error = "cannot reach the agent at " + address + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::unique_ptr<TAgentClient> TAgentClient::Open(const std::string& address, const TKey& key,
                                                 TDeadline deadline, std::string& error) {
  const int fd = ConnectBy(address, deadline, error);
  if (fd < 0) return nullptr;
  auto client = std::make_unique<TAgentClient>(fd);
  error = ClientHandshake(client->FChannel, key, deadline);
  if (!error.empty()) return nullptr;
  return client;
}

nlohmann::json TAgentClient::CompareClocks(TDeadline deadline) {
  const std::int64_t t1 = RealtimeNs();
  if (!FChannel.Write({{"clock", t1}}, deadline)) return nullptr;
  const TMessage m = FChannel.Read(deadline);
  const std::int64_t t4 = RealtimeNs();
  if (!m.Object) return nullptr;
  const nlohmann::json stamps = m.Object->value("clock", nlohmann::json());
  if (!stamps.is_array() || stamps.size() != 3 || stamps[0] != t1 ||
      !stamps[1].is_number_integer() || !stamps[2].is_number_integer())
    return nullptr;
  const TClockOffset o = OffsetOf(t1, stamps[1], stamps[2], t4);
  return {{"offset_ms", o.OffsetMs},
          {"round_trip_ms", o.RoundTripMs},
          {"synced", {{"here", ClockSynced()}, {"agent", m.Object->value("synced", false)}}}};
}

std::string TAgentClient::Start(const nlohmann::json& request, TDeadline deadline) {
  if (!FChannel.Write(request, deadline)) return FChannel.Error();
  std::string said;  // the run's standard error, the reason of a failed set-up
  for (;;) {
    const TMessage m = FChannel.Read(deadline);
    if (!m.Object) return "the agent closed the connection: " + m.Error;
    if (m.Object->contains("error")) return m.Object->value("error", "");
    if (m.Object->value("ready", false)) return {};
    if (m.Object->contains("err")) said = m.Object->value("err", "");
    if (m.Object->contains("exit")) return said.empty() ? "the agent's run failed" : said;
  }
}

}  // namespace quillmere::cli::agent
