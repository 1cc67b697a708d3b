// SPDX-License-Identifier: MIT
#include "xdp/XdpReceive.h"

#include <linux/if_xdp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "xdp/EthernetFrame.h"

namespace quillmere {

TXdpReceive::TXdpReceive(std::shared_ptr<TSockApi> under, std::unique_ptr<TXdpProgram> program,
                         std::vector<std::unique_ptr<TXskQueue>> queues, int interface,
                         std::uint16_t port)
    : TForwardingSockets(std::move(under)),
      FProgram(std::move(program)),
      FQueues(std::move(queues)),
      FInterface(interface),
      FPort(port) {
  FWatched.push_back({-1, POLLIN, 0});
  for (const auto& q : FQueues) FWatched.push_back({q->Fd(), POLLIN, 0});
}

int TXdpReceive::ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got,
                             int count, bool facts) {
  int taken = 0;
  for (std::size_t i = 0; i < FQueues.size() && taken < count; ++i) {
    TXskQueue& q = *FQueues[(FNext + i) % FQueues.size()];
    taken += Take(q, buffers + static_cast<std::size_t>(taken) * slot, slot, got + taken,
                  count - taken, facts);
  }
  FNext = (FNext + 1) % FQueues.size();
  if (taken == 0) return Under().ReceiveMany(fd, buffers, slot, got, count, facts);
  if (facts) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                             static_cast<std::uint64_t>(now.tv_nsec);
    for (int i = 0; i < taken; ++i) got[i].ArrivalNs = ns;
  }
  return taken;
}

int TXdpReceive::Take(TXskQueue& q, std::uint8_t* buffers, std::size_t slot, TReceived* got,
                      int count, bool facts) {
  std::uint32_t at = 0;
  const std::uint32_t arrived = xsk_ring_cons__peek(&q.Rx, static_cast<std::uint32_t>(count), &at);
  if (arrived == 0) {
    // A driver that waits to be told of free frames (zero-copy) is told.
    if (xsk_ring_prod__needs_wakeup(&q.Fill))
      recvfrom(q.Fd(), nullptr, 0, MSG_DONTWAIT, nullptr, nullptr);
    return 0;
  }
  // Every frame that arrived goes straight back: the fill ring has room for all of them.
  std::uint32_t fillAt = 0;
  xsk_ring_prod__reserve(&q.Fill, arrived, &fillAt);
  int taken = 0;
  for (std::uint32_t i = 0; i < arrived; ++i) {
    const xdp_desc* d = xsk_ring_cons__rx_desc(&q.Rx, at + i);
    *xsk_ring_prod__fill_addr(&q.Fill, fillAt + i) = d->addr;
    TFrameDatagram datagram;
    if (!ReadFrameDatagram(q.Frame(d->addr), d->len, datagram) || datagram.DestPort != FPort)
      continue;
    TReceived& r = got[taken];
    r = TReceived{};
    r.Length = datagram.Length;
    r.From = datagram.From;
    r.Interface = FInterface;
    if (facts) {
      r.Tos = datagram.Tos;
      r.Ttl = datagram.Ttl;
    }
    std::memcpy(buffers + static_cast<std::size_t>(taken) * slot, datagram.Payload,
                std::min(datagram.Length, slot));
    ++taken;
  }
  xsk_ring_prod__submit(&q.Fill, arrived);
  xsk_ring_cons__release(&q.Rx, arrived);
  return taken;
}

std::optional<std::uint32_t> TXdpReceive::QueueDrops(int fd) {
  std::uint64_t drops = Under().QueueDrops(fd).value_or(0);
  for (const auto& q : FQueues) {
    xdp_statistics s{};
    socklen_t length = sizeof s;
    if (getsockopt(q->Fd(), SOL_XDP, XDP_STATISTICS, &s, &length) == 0)
      drops += s.rx_dropped + s.rx_ring_full;
  }
  return static_cast<std::uint32_t>(drops);
}

void TXdpReceive::WaitReadable(int fd, int timeoutMs) {
  FWatched.front().fd = fd;
  poll(FWatched.data(), FWatched.size(), timeoutMs);
}

}  // namespace quillmere
