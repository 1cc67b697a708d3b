// SPDX-License-Identifier: MIT
#include "agent/server/AgentServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/protocol/Clocks.h"
#include "agent/protocol/Handshake.h"
#include "options/MetricsAddress.h"

namespace quillmere::cli::agent {
namespace {

using namespace std::chrono_literals;

// Connections beyond the sessions that may be proving their key at once, and those of one
// source address that may be doing so: an attacker on one address cannot take them all.
constexpr int SpareConnections = 32;
constexpr std::size_t PerAddress = 8;
// The hello of a client follows the greeting at once: one round trip, however far.
constexpr auto HelloTime = 2s;
// A proven client's request, and its clock comparison before it.
constexpr auto RequestTime = 5s;

// A connection's end as the log and the request name it: an IPv4 peer of a [::] listener as
// a.b.c.d, as an IPv4 listener would name it.
std::string Text(TSockAddress a, bool withPort) {
  a.Unmap();
  return withPort ? AddressAndPort(a) : HostText(a);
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

// One accepted connection, as the acceptor sees it while its thread serves it.
struct TConnection {
  int Fd = -1;
  TSockAddress Peer;
  std::thread Thread;
  std::atomic<bool> Proved{false};  // the client proved the key
  std::atomic<bool> Ended{false};   // its thread has finished
  bool Evicted = false;             // acceptor only: closed to make room
  // Held while the fd is shut down from the acceptor, and by the thread before it closes the
  // fd, so that a number reused by another socket is never shut down.
  std::mutex Lock;
  bool Closed = false;  // guarded by Lock

  // Ends the connection from the acceptor's thread: its own thread sees the close and returns.
  void Evict() {
    std::lock_guard lock(Lock);
    if (!Closed) shutdown(Fd, SHUT_RDWR);
    Evicted = true;
  }
  bool Counts() const { return !Ended.load() && !Evicted; }
  bool Waiting() const { return Counts() && !Proved.load(); }
};

// Decrements a count when the scope ends, however it ends.
struct TCounted {
  std::atomic<int>& Count;
  ~TCounted() { --Count; }
};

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
  // Whether the newcomer from `peer` may have a thread: when the agent is full, the oldest
  // connection that has not proved the key is closed for it; the busy refusal is for a full
  // agent whose connections all have, and for an address that has its share already. "" when
  // admitted, else the refusal.
  std::string Admission(const TSockAddress& peer);
  // Logs a connection closed or refused for room, at most once a second.
  void Turned(const std::string& line);
  void Connection(TConnection& connection);
  void Request(TControlChannel& channel, const std::string& who, const TSockAddress& local,
               const TSockAddress& peer);

  const TAgentConfig& FConfig;
  const TRunner& FRunner;
  std::ostream& FLog;
  const TRunEnv& FEnv;
  std::mutex FLogLock;
  std::list<std::shared_ptr<TConnection>> FConnections;  // acceptor only, the oldest first
  std::chrono::steady_clock::time_point FLastTurned{};   // acceptor only
  std::uint64_t FTurnedUntold = 0;                       // acceptor only
  std::atomic<int> FSessions{0};
};

std::string TAgent::Admission(const TSockAddress& peer) {
  // The ended connections' threads are joined as new ones come.
  FConnections.remove_if([](const std::shared_ptr<TConnection>& c) {
    if (!c->Ended.load()) return false;
    c->Thread.join();
    return true;
  });
  int all = 0;
  // By address (an IPv4 peer of a [::] listener as a.b.c.d), the oldest first.
  std::map<std::string, std::vector<TConnection*>> waiting;
  for (const auto& c : FConnections) {
    if (!c->Counts()) continue;
    ++all;
    if (c->Waiting()) waiting[Text(c->Peer, false)].push_back(c.get());
  }
  const std::size_t mine = waiting[Text(peer, false)].size();
  if (mine >= PerAddress) return "busy: too many connections from this address";
  if (all < FConfig.Limits.MaxSessions + SpareConnections) return {};
  // Full: the address that holds the most connections not yet proved gives up its oldest,
  // when it holds two more than the newcomer's, so that addresses end up with equal shares
  // and an attacker's new connection cannot push out another of its own (which would turn
  // into an endless round of closes and reopens, each pushing a real client nearer the door).
  std::vector<TConnection*>* most = nullptr;
  for (auto& [address, those] : waiting) {
    if (most == nullptr || those.size() > most->size() ||
        (those.size() == most->size() && those.front() < most->front()))
      most = &those;
  }
  if (most == nullptr || most->size() < mine + 2) return "busy: too many connections";
  TConnection& oldest = *most->front();
  oldest.Evict();
  Turned(Text(oldest.Peer, true) + ": closed to make room, the key not proved yet");
  return {};
}

void TAgent::Turned(const std::string& line) {
  // A flood of connections turned away is told once a second, not once each.
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastTurned < 1s) {
    ++FTurnedUntold;
    return;
  }
  Log(line + (FTurnedUntold == 0
                  ? ""
                  : " (and " + std::to_string(FTurnedUntold) + " more turned away since)"));
  FLastTurned = now;
  FTurnedUntold = 0;
}

void TAgent::Serve(int listener) {
  while (!(FEnv.Interrupted && FEnv.Interrupted->load())) {
    pollfd watched{listener, POLLIN, 0};
    if (poll(&watched, 1, 200) <= 0) continue;
    TSockAddress peer;
    socklen_t length = TSockAddress::Room;
    const int fd = accept4(listener, peer.Raw(), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (const std::string busy = Admission(peer); !busy.empty()) {
      // Not worth a thread: told in one non-blocking write and closed.
      const std::string line = nlohmann::json{{"error", busy}}.dump() + "\n";
      (void)!send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      Turned(Text(peer, true) + ": refused, " + busy.substr(busy.find(' ') + 1));
      continue;
    }
    auto connection = std::make_shared<TConnection>();
    connection->Fd = fd;
    connection->Peer = peer;
    TConnection& c = *connection;
    try {
      c.Thread = std::thread([this, &c] {
        try {
          Connection(c);
        } catch (const std::exception& e) {
          // A fault of one connection ends that connection only.
          Log(Text(c.Peer, true) + ": the connection failed (" + e.what() + "), closed");
        }
        c.Ended = true;
      });
    } catch (const std::system_error& e) {
      close(fd);
      Log(Text(peer, true) + ": refused, the system refused a thread (" + e.what() + ")");
      continue;
    }
    FConnections.push_back(std::move(connection));
  }
  for (const auto& c : FConnections) c->Thread.join();
}

void TAgent::Connection(TConnection& connection) {
  WatchPeer(connection.Fd);
  TControlChannel channel(connection.Fd);
  // Destroyed before the channel closes the fd.
  struct TClose {
    TConnection& C;
    ~TClose() {
      std::lock_guard lock(C.Lock);
      C.Closed = true;
    }
  } closing{connection};
  const std::string who = Text(connection.Peer, true);
  TSockAddress local;
  socklen_t length = TSockAddress::Room;
  getsockname(connection.Fd, local.Raw(), &length);
  const auto deadline = std::chrono::steady_clock::now() + HelloTime;
  if (const std::string failed = AgentHandshake(channel, FConfig.Key, deadline); !failed.empty()) {
    Log(who + ": " + failed);
    return;
  }
  connection.Proved = true;
  const TAgentLimits& limits = FConfig.Limits;
  if (!channel.Write({{"limits",
                       {{"max_rate", limits.MaxRate},
                        {"max_duration", limits.MaxDuration},
                        {"max_sessions", limits.MaxSessions}}}},
                     std::chrono::steady_clock::now() + RequestTime))
    return;
  Request(channel, who, local, connection.Peer);
}

void TAgent::Request(TControlChannel& channel, const std::string& who, const TSockAddress& local,
                     const TSockAddress& peer) {
  const auto deadline = std::chrono::steady_clock::now() + RequestTime;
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
  if (!run.Refused.empty()) run.Summary = request.Object->dump().substr(0, 200);
  if (run.Refused.empty() && ++FSessions > FConfig.Limits.MaxSessions) {
    --FSessions;
    run.Refused = "busy: " + std::to_string(FConfig.Limits.MaxSessions) +
                  " session(s) at a time, and as many run";
  } else if (run.Refused.empty()) {
    const TCounted session{FSessions};
    Log(who + ": " + run.Summary);
    channel.Write({{"accepted", run.Summary}}, deadline);
    const TSessionEnd end = RunSession(channel, run.Runs, FRunner, FEnv);
    Log(who + ": " + run.Summary + ": ended, exit " + std::to_string(end.Code) +
        (end.Why.empty() ? "" : " (" + end.Why + ")"));
    return;
  }
  Log(who + ": refused " + run.Summary + ": " + run.Refused);
  channel.Write({{"error", run.Refused}}, deadline);
}

}  // namespace

int Serve(const TAgentConfig& config, const TRunner& runner, std::ostream& log,
          const TRunEnv& env) {
  TAgent agent(config, runner, log, env);
  const std::optional<TSockAddress> address = ServiceAddressOf(config.Listen);
  if (!address) {
    agent.Log("cannot listen on " + config.Listen + ": not an address and port");
    return 1;
  }
  const int listener = socket(address->Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listener < 0 || bind(listener, address->Raw(), address->Length()) != 0 ||
      listen(listener, 16) != 0) {
    agent.Log("cannot listen on " + config.Listen + ": " + std::strerror(errno));
    if (listener >= 0) close(listener);
    return 1;
  }
  // The port that the system chose for port 0, so that a caller can tell it.
  TSockAddress bound;
  socklen_t length = TSockAddress::Room;
  getsockname(listener, bound.Raw(), &length);
  agent.Log("listening on " + Text(bound, true));
  agent.Serve(listener);
  close(listener);
  return 0;
}

}  // namespace quillmere::cli::agent
