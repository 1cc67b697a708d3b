// SPDX-License-Identifier: MIT
// The transmitter's socket calls on the XDP path: each datagram handed over becomes a frame in
// the XDP socket's memory, laid out once for the run (xdp/EthernetFrame.h) and queued on its
// transmit ring; the socket itself is bound, connected and read (ICMP errors) as ever, and its
// source port, TOS and TTL are the frames' (XdpPath.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sock/ForwardingSockets.h"
#include "xdp/EthernetFrame.h"
#include "xdp/NextHop.h"
#include "xdp/XskQueue.h"

namespace quillmere {

class TXdpSend final : public TForwardingSockets {
 public:
  TXdpSend(std::shared_ptr<TSockApi> under, std::unique_ptr<TXskQueue> queue, TNextHop hop);
  // Gives the frames still on the ring a moment to leave.
  ~TXdpSend() override;

  int Bind(int fd, const TSockAddress& address) override;
  int Connect(int fd, const TSockAddress& to) override;
  int SetSendOption(int fd, TSendOption option, int value) override;
  // The datagrams of one run are alike but for their first VaryingPayloadBytes (TTxLoop's
  // slots): the rest is taken from the first call. Takes as many as the ring has room for.
  TSendOutcome SendTo(int fd, const void* data, std::size_t length,
                      const TSockAddress& to) override;
  TSendOutcome SendMany(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                        const TSockAddress& to) override;
  // A frame is one datagram: segmented buffers are refused.
  int SetSegmentSize(int fd, int bytes) override;
  TSendOutcome SendSegments(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                            const TSockAddress& to) override;

 private:
  void Reclaim();  // frames the kernel has sent are free again
  void Kick();     // has the kernel send what the ring holds
  void Lay(const std::uint8_t* payload, std::size_t length, const TSockAddress& to);

  std::unique_ptr<TXskQueue> FQueue;
  const TNextHop FHop;
  std::uint16_t FSourcePort = 0;
  std::uint8_t FTos = 0;
  std::uint8_t FTtl;
  bool FConnected = false;  // the socket numbers its datagrams' IPv4 identification
  std::uint16_t FIpId = 0;
  TSockAddress FTo;
  TFrameTemplate FTemplate;
  bool FLaid = false;
  std::vector<std::uint64_t> FFree;  // frames not on the ring
};

}  // namespace quillmere
