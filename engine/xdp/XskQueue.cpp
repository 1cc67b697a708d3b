// SPDX-License-Identifier: MIT
#include "xdp/XskQueue.h"

#include <linux/if_xdp.h>
#include <sys/mman.h>

#include <cstring>

namespace quillmere {

std::unique_ptr<TXskQueue> TXskQueue::Open(const std::string& interface, std::uint32_t queue,
                                           bool receive, bool zeroCopy, std::string* why) {
  std::unique_ptr<TXskQueue> q(new TXskQueue);
  const std::size_t bytes = std::size_t{XskFrames} * XskFrameBytes;
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    *why = std::string("no memory for the XDP socket: ") + std::strerror(errno);
    return nullptr;
  }
  q->FArea = static_cast<std::uint8_t*>(area);
  const xsk_umem_config umem{XskFrames, XskFrames, XskFrameBytes, 0, 0};
  if (const int e = xsk_umem__create(&q->FUmem, area, bytes, &q->Fill, &q->Done, &umem); e != 0) {
    q->FUmem = nullptr;
    *why = std::string("the XDP socket's memory: ") + std::strerror(-e);
    return nullptr;
  }
  xsk_socket_config config{};
  config.rx_size = receive ? XskFrames : 0;
  config.tx_size = receive ? 0 : XskFrames;
  // The program is this process's own (xdp/XdpProgram.h), not libxdp's.
  config.libxdp_flags = XSK_LIBXDP_FLAGS__INHIBIT_PROG_LOAD;
  config.bind_flags =
      static_cast<std::uint16_t>((zeroCopy ? XDP_ZEROCOPY : XDP_COPY) | XDP_USE_NEED_WAKEUP);
  const int e = xsk_socket__create(&q->FSocket, interface.c_str(), queue, q->FUmem,
                                   receive ? &q->Rx : nullptr, receive ? nullptr : &q->Tx, &config);
  if (e != 0) {
    q->FSocket = nullptr;
    *why = zeroCopy && (e == -EOPNOTSUPP || e == -EINVAL)
               ? "the driver of " + interface + " does not offer zero-copy (--xdp copies)"
               : "an XDP socket on " + interface + " queue " + std::to_string(queue) + ": " +
                     std::strerror(-e);
    return nullptr;
  }
  if (receive) {
    // Every frame starts in the kernel's hands.
    std::uint32_t at = 0;
    xsk_ring_prod__reserve(&q->Fill, XskFrames, &at);
    for (std::uint32_t i = 0; i < XskFrames; ++i)
      *xsk_ring_prod__fill_addr(&q->Fill, at + i) = std::uint64_t{i} * XskFrameBytes;
    xsk_ring_prod__submit(&q->Fill, XskFrames);
  }
  return q;
}

TXskQueue::~TXskQueue() {
  if (FSocket != nullptr) xsk_socket__delete(FSocket);
  if (FUmem != nullptr) xsk_umem__delete(FUmem);
  if (FArea != nullptr) munmap(FArea, std::size_t{XskFrames} * XskFrameBytes);
}

}  // namespace quillmere
