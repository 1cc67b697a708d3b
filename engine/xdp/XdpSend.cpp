// SPDX-License-Identifier: MIT
#include "xdp/XdpSend.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Random.h"

namespace quillmere {
namespace {

// The system's TTL (hop limit) for unicast datagrams, as a socket that sets none sends with.
std::uint8_t DefaultTtl(const TNextHop& hop) {
  const std::string path = hop.Source.IsV6()
                               ? "/proc/sys/net/ipv6/conf/" + hop.InterfaceName + "/hop_limit"
                               : std::string("/proc/sys/net/ipv4/ip_default_ttl");
  int ttl = 64;
  if (std::FILE* f = std::fopen(path.c_str(), "re")) {
    if (std::fscanf(f, "%d", &ttl) != 1 || ttl < 1 || ttl > 255) ttl = 64;
    std::fclose(f);
  }
  return static_cast<std::uint8_t>(ttl);
}

// The first frames of a ring are sent by a kick; the kernel takes a few dozen a call.
constexpr int MaxKicks = 64;
constexpr auto DrainTime = std::chrono::milliseconds(200);

}  // namespace

TXdpSend::TXdpSend(std::shared_ptr<TSockApi> under, std::unique_ptr<TXskQueue> queue, TNextHop hop)
    : TForwardingSockets(std::move(under)),
      FQueue(std::move(queue)),
      FHop(std::move(hop)),
      FTtl(DefaultTtl(FHop)) {
  for (std::uint32_t i = XskFrames; i > 0; --i)
    FFree.push_back(std::uint64_t{i - 1} * XskFrameBytes);
}

TXdpSend::~TXdpSend() {
  const auto until = std::chrono::steady_clock::now() + DrainTime;
  while (FFree.size() < XskFrames && std::chrono::steady_clock::now() < until) {
    Kick();
    Reclaim();
    if (FFree.size() < XskFrames) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

int TXdpSend::Bind(int fd, const TSockAddress& address) {
  const int done = Under().Bind(fd, address);
  if (done == 0) FSourcePort = Under().BoundPort(fd);
  return done;
}

int TXdpSend::Connect(int fd, const TSockAddress& to) {
  const int done = Under().Connect(fd, to);
  // A connected socket numbers its datagrams from a random start, an unconnected one sends 0.
  FConnected = done == 0;
  if (FConnected) FIpId = static_cast<std::uint16_t>(RandomNonZero());
  return done;
}

int TXdpSend::SetSendOption(int fd, TSendOption option, int value) {
  const int done = Under().SetSendOption(fd, option, value);
  if (done == 0 && option == TSendOption::Tos) FTos = static_cast<std::uint8_t>(value);
  if (done == 0 && option == TSendOption::Ttl) FTtl = static_cast<std::uint8_t>(value);
  FLaid = false;  // the next call lays the frames out anew
  return done;
}

void TXdpSend::Lay(const std::uint8_t* payload, std::size_t length, const TSockAddress& to) {
  TFrameAddresses a;
  a.SourceMac = FHop.SourceMac;
  a.DestMac = FHop.DestMac;
  a.Source = FHop.Source;
  a.Source.SetPort(FSourcePort);
  a.Dest = to;
  a.Tos = FTos;
  a.Ttl = FTtl;
  FTemplate = TFrameTemplate(a, payload, length);
  FTo = to;
  // Every frame of the area holds the run's frame; a datagram changes its first bytes alone.
  for (std::uint32_t i = 0; i < XskFrames; ++i)
    std::memcpy(FQueue->Frame(std::uint64_t{i} * XskFrameBytes), FTemplate.Bytes().data(),
                FTemplate.Bytes().size());
  FLaid = true;
}

TSendOutcome TXdpSend::SendTo(int fd, const void* data, std::size_t length,
                              const TSockAddress& to) {
  return SendMany(fd, static_cast<const std::uint8_t*>(data), length, 1, to);
}

TSendOutcome TXdpSend::SendMany(int, const std::uint8_t* data, std::size_t length,
                                std::size_t count, const TSockAddress& to) {
  if (length + FrameHeaderBytes(to.IsV6()) > XskFrameBytes) return {0, count, EMSGSIZE};
  if (!FLaid || length != FTemplate.PayloadLength() || !(to == FTo)) {
    // Frames on the ring still hold the old layout: only once they are sent.
    Reclaim();
    if (FFree.size() < XskFrames && FLaid) return {};
    Lay(data, length, to);
  }
  Reclaim();
  std::uint32_t at = 0;
  const auto want = static_cast<std::uint32_t>(std::min(count, FFree.size()));
  const std::uint32_t room = want == 0 ? 0 : xsk_ring_prod__reserve(&FQueue->Tx, want, &at);
  for (std::uint32_t i = 0; i < room; ++i) {
    const std::uint64_t address = FFree.back();
    FFree.pop_back();
    FTemplate.Fill(FQueue->Frame(address), data + std::size_t{i} * length,
                   FConnected ? ++FIpId : 0);
    xdp_desc* d = xsk_ring_prod__tx_desc(&FQueue->Tx, at + i);
    d->addr = address;
    d->len = static_cast<std::uint32_t>(FTemplate.Bytes().size());
  }
  if (room > 0) xsk_ring_prod__submit(&FQueue->Tx, room);
  Kick();
  return {room, 0, 0};
}

int TXdpSend::SetSegmentSize(int, int bytes) { return bytes == 0 ? 0 : EOPNOTSUPP; }

TSendOutcome TXdpSend::SendSegments(int, const std::uint8_t*, std::size_t, std::size_t count,
                                    const TSockAddress&) {
  return {0, count, EOPNOTSUPP};
}

void TXdpSend::Reclaim() {
  std::uint32_t at = 0;
  const std::uint32_t done = xsk_ring_cons__peek(&FQueue->Done, XskFrames, &at);
  for (std::uint32_t i = 0; i < done; ++i)
    FFree.push_back(*xsk_ring_cons__comp_addr(&FQueue->Done, at + i));
  if (done > 0) xsk_ring_cons__release(&FQueue->Done, done);
}

void TXdpSend::Kick() {
  // In copy mode each call sends up to the kernel's budget and says EAGAIN while more wait.
  for (int i = 0; i < MaxKicks; ++i) {
    if (!xsk_ring_prod__needs_wakeup(&FQueue->Tx) && i > 0) return;
    if (sendto(FQueue->Fd(), nullptr, 0, MSG_DONTWAIT, nullptr, 0) >= 0) return;
    if (errno != EAGAIN && errno != EBUSY) return;
    Reclaim();
    if (xsk_prod_nb_free(&FQueue->Tx, XskFrames) == XskFrames) return;
  }
}

}  // namespace quillmere
