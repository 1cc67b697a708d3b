// SPDX-License-Identifier: MIT
#include "peer/AgentClient.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/protocol/Clocks.h"
#include "agent/protocol/Handshake.h"
#include "options/MetricsAddress.h"

namespace quillmere::cli::agent {
namespace {

// A connected TCP socket (blocking again) by the deadline, or -1 with the reason.
int ConnectBy(const std::string& address, TDeadline deadline, std::string& error) {
  const std::optional<TSockAddress> to = ServiceAddressOf(address);
  if (!to) {
    error = "not an agent address: " + address;
    return -1;
  }
  // The socket starts non-blocking so that connect returns at once and the wait can be bounded by
  // the deadline below.
  const int fd = socket(to->Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  int result = connect(fd, to->Raw(), to->Length());
  if (result != 0 && errno == EINPROGRESS) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLOUT, 0};
    // This value stands if poll reports nothing in time, so that case reads as a timeout;
    // otherwise SO_ERROR replaces it with the connection's outcome, 0 on success.
    int failure = ETIMEDOUT;
    socklen_t length = sizeof failure;
    // A deadline already past is clamped to 0, because poll takes a negative timeout as waiting
    // without end.
    if (poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0)
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
    // Puts the outcome where an immediate connect failure leaves its own, so both share the error
    // message below.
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

// The order is fixed: connect, handshake, then one line that must hold the limits. All three steps
// share one deadline, and a client is returned only once FLimits is filled.
std::unique_ptr<TAgentClient> TAgentClient::Open(const std::string& address, const TKey& key,
                                                 TDeadline deadline, std::string& error) {
  const int fd = ConnectBy(address, deadline, error);
  if (fd < 0) return nullptr;
  auto client = std::make_unique<TAgentClient>(fd);
  error = ClientHandshake(client->FChannel, key, deadline);
  if (!error.empty()) return nullptr;
  // The agent's limits come first, so that a run beyond them is refused before it starts.
  const std::optional<TAgentLine> limits = client->Next(deadline, error);
  if (!limits) return nullptr;
  if (limits->Kind != TAgentLine::TKind::Limits) {
    error =
        limits->Kind == TAgentLine::TKind::Error ? "the agent: " + limits->Text : UnreadableLine;
    return nullptr;
  }
  client->FLimits = limits->Limits;
  return client;
}

// Both failures return none, but the text in error tells them apart: the channel's own reason when
// no object came, or exactly UnreadableLine when one came and did not parse. TPeerFigures compares
// against that text to word its message.
std::optional<TAgentLine> TAgentClient::Next(TDeadline deadline, std::string& error) {
  const TMessage m = FChannel.Read(deadline);
  if (!m.Object) {
    error = m.Error;
    return std::nullopt;
  }
  std::optional<TAgentLine> line = ReadAgentLine(*m.Object);
  if (!line) {
    error = UnreadableLine;
    // The agent hears why its session ends.
    FChannel.Write({{"error", "the client could not read a line of the agent's"}}, deadline);
  }
  return line;
}

// The agent's two stamps fall between t1 and t4, both read here as close to the exchange as
// possible. Any failure gives JSON null rather than an error text.
nlohmann::json TAgentClient::CompareClocks(TDeadline deadline) {
  const std::int64_t t1 = RealtimeNs();
  if (!FChannel.Write({{"clock", t1}}, deadline)) return nullptr;
  std::string error;
  const std::optional<TAgentLine> m = Next(deadline, error);
  const std::int64_t t4 = RealtimeNs();
  // The echoed t1 ties the answer to this request; a clock line carrying another first stamp is
  // not used.
  if (!m || m->Kind != TAgentLine::TKind::Clock || m->Stamps[0] != t1) return nullptr;
  const TClockOffset o = OffsetOf(t1, m->Stamps[1], m->Stamps[2], t4);
  return {{"offset_ms", o.OffsetMs},
          {"round_trip_ms", o.RoundTripMs},
          {"synced", {{"here", ClockSynced()}, {"agent", m->Synced}}}};
}

// Sends the request, then reads lines until one settles the outcome. The deadline covers the whole
// wait and is not renewed for each line.
std::string TAgentClient::Start(const nlohmann::json& request, TDeadline deadline) {
  if (!FChannel.Write(request, deadline)) return FChannel.Error();
  std::string said;  // the run's standard error, the reason of a failed set-up
  for (;;) {
    std::string error;
    const std::optional<TAgentLine> m = Next(deadline, error);
    if (!m) return error;
    switch (m->Kind) {
      case TAgentLine::TKind::Error:
        return m->Text;
      case TAgentLine::TKind::Ready:
        return {};
      case TAgentLine::TKind::Err:
        // Only the latest text is kept, to be returned if the run exits before it is ready.
        said = m->Text;
        break;
      // An exit before ready counts as failure whatever its code, 0 included.
      case TAgentLine::TKind::Exit:
        return said.empty() ? "the agent's run failed" : said;
      default:
        break;
    }
  }
}

}  // namespace quillmere::cli::agent
