// SPDX-License-Identifier: MIT
// One XDP socket on one queue of an interface with a memory area of its own (libxdp): the
// receive side's fill and receive rings, or the send side's transmit and completion rings.
#pragma once

#include <xdp/xsk.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quillmere {

// Frames of the memory area: each holds one Ethernet frame of up to 1518 bytes with the
// kernel's headroom; the area stays within a locked-memory limit of 8 MiB.
inline constexpr std::uint32_t XskFrameBytes = 2048;
inline constexpr std::uint32_t XskFrames = 2048;

class TXskQueue {
 public:
  // Binds a socket to queue `queue` of `interface`; null and why not in *why.
  static std::unique_ptr<TXskQueue> Open(const std::string& interface, std::uint32_t queue,
                                         bool receive, bool zeroCopy, std::string* why);
  ~TXskQueue();
  TXskQueue(const TXskQueue&) = delete;
  TXskQueue& operator=(const TXskQueue&) = delete;

  int Fd() const noexcept { return xsk_socket__fd(FSocket); }
  std::uint8_t* Frame(std::uint64_t address) noexcept { return FArea + address; }
  xsk_socket* Socket() noexcept { return FSocket; }

  xsk_ring_prod Fill{};  // receive: free frames handed to the kernel
  xsk_ring_cons Rx{};    // receive: frames that arrived
  xsk_ring_prod Tx{};    // send: frames to send
  xsk_ring_cons Done{};  // send: frames sent, to be used again

 private:
  TXskQueue() = default;

  std::uint8_t* FArea = nullptr;
  xsk_umem* FUmem = nullptr;
  xsk_socket* FSocket = nullptr;
};

}  // namespace quillmere
