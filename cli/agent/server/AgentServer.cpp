// SPDX-License-Identifier: MIT
#include "agent/server/AgentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "agent/protocol/Clocks.h"
#include "agent/protocol/Handshake.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

// Connections beyond the sessions that may be proving their key at once.
constexpr int SpareConnections = 4;
constexpr auto HandshakeTime = 5s;

std::optional<sockaddr_in> AddressOf(const std::string& text) {
  const auto colon = text.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (colon == std::string::npos ||
      inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1)
    return std::nullopt;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1))));
  return a;
}

std::string Text(const sockaddr_in& a, bool withPort) {
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, dotted, sizeof dotted);
  return withPort ? std::string(dotted) + ":" + std::to_string(ntohs(a.sin_port)) : dotted;
}

// A peer that vanishes without a word (a half-open connection) fails the next send within
// seconds, not after the kernel's retransmissions of many minutes.
void WatchPeer(int fd) {
  const int on = 1, idle = 5, interval = 2, probes = 3;
  const unsigned int timeoutMs = 5000;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

using TConnectionThread = std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>;

class TAgent {
 public:
  TAgent(const TAgentConfig& config, const TRunner& runner, std::ostream& log, const TRunEnv& env)
      : FConfig(config), FRunner(runner), FLog(log), FEnv(env) {}

  void Log(const std::string& line) {
    std::lock_guard lock(FLogLock);
    FLog << "quillmere-cli agent: " << line << std::endl;
  }

  void Serve(int listener);

 private:
  void Connection(int fd, const sockaddr_in& peer);
  void Request(TControlChannel& channel, const std::string& who, const sockaddr_in& local,
               const sockaddr_in& peer);

  const TAgentConfig& FConfig;
  const TRunner& FRunner;
  std::ostream& FLog;
  const TRunEnv& FEnv;
  std::mutex FLogLock;
  std::atomic<int> FConnections{0};
  std::atomic<int> FSessions{0};
};

void TAgent::Serve(int listener) {
  std::list<TConnectionThread> threads;
  while (!(FEnv.Interrupted && FEnv.Interrupted->load())) {
    pollfd watched{listener, POLLIN, 0};
    if (poll(&watched, 1, 200) <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (FConnections.load() >= FConfig.Limits.MaxSessions + SpareConnections) {
      // Not worth a thread: told in one non-blocking write and closed.
      static const char busy[] = "{\"error\":\"busy: too many connections\"}\n";
      (void)!send(fd, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      Log(Text(peer, true) + ": refused, too many connections");
      continue;
    }
    ++FConnections;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    threads.push_back({std::thread([this, fd, peer, ended] {
                         Connection(fd, peer);
                         --FConnections;
                         *ended = true;
                       }),
                       ended});
    // The ended connections' threads are joined as new ones come.
    threads.remove_if([](TConnectionThread& t) {
      if (!*t.second) return false;
      t.first.join();
      return true;
    });
  }
  for (TConnectionThread& t : threads) t.first.join();
}

void TAgent::Connection(int fd, const sockaddr_in& peer) {
  WatchPeer(fd);
  TControlChannel channel(fd);
  const std::string who = Text(peer, true);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const auto deadline = std::chrono::steady_clock::now() + HandshakeTime;
  if (const std::string failed = AgentHandshake(channel, FConfig.Key, deadline); !failed.empty()) {
    Log(who + ": " + failed);
    return;
  }
  Request(channel, who, local, peer);
}

void TAgent::Request(TControlChannel& channel, const std::string& who, const sockaddr_in& local,
                     const sockaddr_in& peer) {
  const auto deadline = std::chrono::steady_clock::now() + HandshakeTime;
  TMessage request = channel.Read(deadline);
  // A client may first compare the clocks: its stamp back with ours of receipt and answer.
  if (request.Object && request.Object->contains("clock")) {
    const std::int64_t received = RealtimeNs();
    const nlohmann::json t1 = (*request.Object)["clock"];
    channel.Write({{"clock", {t1, received, RealtimeNs()}}, {"synced", ClockSynced()}}, deadline);
    request = channel.Read(deadline);
  }
  if (!request.Object) {
    Log(who + ": no request: " + request.Error);
    channel.Write({{"error", request.Error}}, deadline);
    return;
  }
  TWorkerRun run =
      WorkerRunFor(*request.Object, FConfig.Limits, Text(peer, false), Text(local, false));
  if (run.Refused.empty() && ++FSessions > FConfig.Limits.MaxSessions) {
    --FSessions;
    run.Refused = "busy: " + std::to_string(FConfig.Limits.MaxSessions) +
                  " session(s) at a time, and as many run";
  } else if (!run.Refused.empty()) {
    run.Summary = request.Object->dump().substr(0, 200);
  }
  if (!run.Refused.empty()) {
    Log(who + ": refused " + run.Summary + ": " + run.Refused);
    channel.Write({{"error", run.Refused}}, deadline);
    return;
  }
  Log(who + ": " + run.Summary);
  channel.Write({{"accepted", run.Summary}}, deadline);
  const int code = RunSession(channel, run.Runs, FRunner, FEnv);
  --FSessions;
  Log(who + ": " + run.Summary + ": ended, exit " + std::to_string(code));
}

}  // namespace

int Serve(const TAgentConfig& config, const TRunner& runner, std::ostream& log,
          const TRunEnv& env) {
  TAgent agent(config, runner, log, env);
  const std::optional<sockaddr_in> address = AddressOf(config.Listen);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!address || listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      listen(listener, 16) != 0) {
    agent.Log("cannot listen on " + config.Listen + ": " + std::strerror(errno));
    if (listener >= 0) close(listener);
    return 1;
  }
  // The port that the system chose for port 0, so that a caller can tell it.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  agent.Log("listening on " + Text(bound, true));
  agent.Serve(listener);
  close(listener);
  return 0;
}

}  // namespace quillmere::cli::agent
