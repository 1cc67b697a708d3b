// SPDX-License-Identifier: MIT
// The POSIX sockets behind TSockApi: sends in PosixSend.cpp, receives in PosixReceive.cpp, the
// error queue in PosixErrors.cpp, the sending device's offload in PosixDevice.cpp.
//
// Stateless apart from per-thread message headers, so one object serves every worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sock/SockApi.h"

struct sock_extended_err;

namespace quillmere {

// What an error record of a socket's error queue says, where it is an ICMP or ICMPv6 error
// about a sent datagram; none for this host's own records (send stamps, local errors).
std::optional<TUnreachable> UnreachableOf(const sock_extended_err& e);

class TPosixSockets final : public TSockApi {
 public:
  int Socket(int family) override;
  int SetV6Only(int fd, bool only) override;
  int SetBroadcast(int fd) override;
  void SetReceiveBuffer(int fd, int bytes) override;
  int Bind(int fd, const TSockAddress& address) override;
  std::uint16_t BoundPort(int fd) override;
  int SetReusePort(int fd) override;
  int SpreadBySourcePort(int fd, int group) override;
  int ClaimPort(std::uint16_t port) override;
  TSendOutcome SendTo(int fd, const void* data, std::size_t length,
                      const TSockAddress& to) override;
  TSendOutcome SendMany(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                        const TSockAddress& to) override;
  int SetSegmentSize(int fd, int bytes) override;
  std::size_t SegmentLimit() override;
  bool SegmentsPassTheDevice(const TSockAddress& from, const TSockAddress& to) override;
  int InterfaceTowards(const TSockAddress& from, const TSockAddress& to) override;
  TSendOutcome SendSegments(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                            const TSockAddress& to) override;
  int SetSendErrors(int fd) override;
  TSendErrors TakeSendErrors(int fd) override;
  int SetReceiveOption(int fd, TReceiveOption option, bool on) override;
  int SetSendOption(int fd, TSendOption option, int value) override;
  int BindToDevice(int fd, const std::string& interface) override;
  std::optional<TInterfaceState> FindInterface(const std::string& name) override;
  int SetMembership(int fd, bool join, const TSockAddress& group, const TSockAddress& source,
                    int interface) override;
  int Connect(int fd, const TSockAddress& to) override;
  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override;
  std::optional<std::uint32_t> QueueDrops(int fd) override;
  void WaitReadable(int fd, int timeoutMs) override;
  std::optional<double> LinkSpeedMbps(int interface) override;
  bool IPv6Off() override;
  std::vector<TLocalNet> LocalNets() override;
  void Close(int fd) override;
};

// The family of a socket (SO_DOMAIN): AF_INET6 or AF_INET.
int FamilyOf(int fd);

}  // namespace quillmere
