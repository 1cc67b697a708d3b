// SPDX-License-Identifier: MIT
// The receiver's socket calls on the XDP path: the datagrams come from the XDP sockets of the
// interface's receive queues first, then from the UDP socket (what the program passed on); every
// other call goes to the socket as ever (XdpPath.h).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sock/ForwardingSockets.h"
#include "xdp/XdpProgram.h"
#include "xdp/XskQueue.h"

namespace quillmere {

class TXdpReceive final : public TForwardingSockets {
 public:
  TXdpReceive(std::shared_ptr<TSockApi> under, std::unique_ptr<TXdpProgram> program,
              std::vector<std::unique_ptr<TXskQueue>> queues, int interface, std::uint16_t port);

  // Each datagram as the socket would have given it (xdp/EthernetFrame.h); the facts from its
  // headers, its arrival time this host's clock as the call takes it.
  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override;
  // The socket's drops and the XDP sockets' (a full receive ring, no free frame).
  std::optional<std::uint32_t> QueueDrops(int fd) override;
  void WaitReadable(int fd, int timeoutMs) override;

 private:
  int Take(TXskQueue& q, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
           bool facts);

  std::unique_ptr<TXdpProgram> FProgram;
  std::vector<std::unique_ptr<TXskQueue>> FQueues;
  const int FInterface;
  const std::uint16_t FPort;
  std::size_t FNext = 0;         // the queue taken first, in turn
  std::vector<pollfd> FWatched;  // the UDP socket, then the XDP sockets
};

}  // namespace quillmere
