// SPDX-License-Identifier: MIT
#include "metrics/MetricsRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

namespace quillmere::cli {
namespace {

// Bytes held for one direction of a connection: a scrape's page passes in a few rounds.
constexpr std::size_t Room = 64 * 1024;
// How often the thread looks at its stop flag while nothing happens.
constexpr int LookMs = 100;

// One side of a carried connection, and what waits to be written to it.
struct TEnd {
  int Fd = -1;
  std::string Out;
  bool ReadDone = false;  // it sent its last byte (or failed)
  bool WriteShut = false;
};

struct TPair {
  TEnd Client, Server;
  bool Failed = false;

  // The server has said all and the client has it: the conversation is over, though the client
  // stays (an idle one that the server timed out).
  bool Done() const { return Failed || (Server.ReadDone && Client.Out.empty()); }
};

short Events(const TEnd& self, const TEnd& other) {
  short events = 0;
  if (!self.ReadDone && other.Out.size() < Room) events |= POLLIN;
  if (!self.Out.empty()) events |= POLLOUT;
  return events;
}

// Moves what `self` has sent into `other`'s queue, and writes what waits for `self`.
void Move(TPair& pair, TEnd& self, TEnd& other, short revents) {
  if ((revents & POLLERR) != 0) pair.Failed = true;
  if ((revents & (POLLIN | POLLHUP)) != 0 && !self.ReadDone && other.Out.size() < Room) {
    char buffer[16 * 1024];
    const ssize_t n =
        recv(self.Fd, buffer, std::min(sizeof buffer, Room - other.Out.size()), MSG_DONTWAIT);
    if (n > 0) other.Out.append(buffer, static_cast<std::size_t>(n));
    if (n == 0) self.ReadDone = true;
    if (n < 0 && errno != EAGAIN && errno != EINTR) pair.Failed = true;
  }
  if ((revents & POLLOUT) != 0 && !self.Out.empty()) {
    const ssize_t n = send(self.Fd, self.Out.data(), self.Out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) self.Out.erase(0, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) pair.Failed = true;
  }
}

// Both directions; a side whose peer has said all hears the end once it has all of it.
void Carry(TPair& pair, short clientEvents, short serverEvents) {
  Move(pair, pair.Client, pair.Server, clientEvents);
  Move(pair, pair.Server, pair.Client, serverEvents);
  for (auto [self, other] : {std::pair{&pair.Client, &pair.Server}, {&pair.Server, &pair.Client}}) {
    if (other->ReadDone && self->Out.empty() && !self->WriteShut) {
      shutdown(self->Fd, SHUT_WR);
      self->WriteShut = true;
    }
  }
}

}  // namespace

std::unique_ptr<TMetricsRelay> TMetricsRelay::Start(const TSockAddress& at, std::uint16_t port,
                                                    int most, std::string& error) {
  const int fd = socket(at.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1, off = 0;
  const bool listening = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                         (!at.IsV6() || !at.IsAny() ||
                          setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
                         bind(fd, at.Raw(), at.Length()) == 0 && listen(fd, SOMAXCONN) == 0;
  if (!listening) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<TMetricsRelay>(new TMetricsRelay(fd, port, most));
}

TMetricsRelay::TMetricsRelay(int listener, std::uint16_t port, int most)
    : FListener(listener), FPort(port), FMost(most), FThread([this] { Run(); }) {}

TMetricsRelay::~TMetricsRelay() {
  FStop = true;
  FThread.join();
  close(FListener);
}

void TMetricsRelay::Run() {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(FPort);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::list<TPair> pairs;
  std::vector<pollfd> watched;
  while (!FStop.load()) {
    watched.clear();
    // A full relay leaves newcomers in the listener's queue, as a busy server would.
    const bool room = static_cast<int>(pairs.size()) < FMost;
    watched.push_back({room ? FListener : -1, POLLIN, 0});
    for (const TPair& p : pairs) {
      watched.push_back({p.Client.Fd, Events(p.Client, p.Server), 0});
      watched.push_back({p.Server.Fd, Events(p.Server, p.Client), 0});
    }
    if (poll(watched.data(), watched.size(), LookMs) <= 0) continue;
    std::size_t at = 1;
    for (TPair& p : pairs) {
      Carry(p, watched[at].revents, watched[at + 1].revents);
      at += 2;
    }
    pairs.remove_if([](const TPair& p) {
      if (!p.Done()) return false;
      close(p.Client.Fd);
      close(p.Server.Fd);
      return true;
    });
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    const int to = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // On loopback the connection is made at once or soon; what the client sends waits for it.
    if (to < 0 || (connect(to, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
                   errno != EINPROGRESS)) {
      close(client);
      if (to >= 0) close(to);
      continue;
    }
    TPair& pair = pairs.emplace_back();
    pair.Client.Fd = client;
    pair.Server.Fd = to;
  }
  for (const TPair& p : pairs) {
    close(p.Client.Fd);
    close(p.Server.Fd);
  }
}

}  // namespace quillmere::cli
