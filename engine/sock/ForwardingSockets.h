// SPDX-License-Identifier: MIT
// A TSockApi that hands every call to another: the base of one that takes over a few of them
// (the XDP paths take the datagram calls and leave the socket itself to the system).
#pragma once

#include <memory>
#include <utility>

#include "sock/SockApi.h"

namespace quillmere {

class TForwardingSockets : public TSockApi {
 public:
  explicit TForwardingSockets(std::shared_ptr<TSockApi> under) : FUnder(std::move(under)) {}

  int Socket(int family) override { return FUnder->Socket(family); }
  int SetV6Only(int fd, bool only) override { return FUnder->SetV6Only(fd, only); }
  int SetBroadcast(int fd) override { return FUnder->SetBroadcast(fd); }
  void SetReceiveBuffer(int fd, int bytes) override { FUnder->SetReceiveBuffer(fd, bytes); }
  int Bind(int fd, const TSockAddress& address) override { return FUnder->Bind(fd, address); }
  std::uint16_t BoundPort(int fd) override { return FUnder->BoundPort(fd); }
  int SetReusePort(int fd) override { return FUnder->SetReusePort(fd); }
  int SpreadBySourcePort(int fd, int group) override {
    return FUnder->SpreadBySourcePort(fd, group);
  }
  int ClaimPort(std::uint16_t port) override { return FUnder->ClaimPort(port); }
  TSendOutcome SendTo(int fd, const void* data, std::size_t length,
                      const TSockAddress& to) override {
    return FUnder->SendTo(fd, data, length, to);
  }
  TSendOutcome SendMany(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                        const TSockAddress& to) override {
    return FUnder->SendMany(fd, data, length, count, to);
  }
  int SetSegmentSize(int fd, int bytes) override { return FUnder->SetSegmentSize(fd, bytes); }
  std::size_t SegmentLimit() override { return FUnder->SegmentLimit(); }
  bool SegmentsPassTheDevice(const TSockAddress& from, const TSockAddress& to) override {
    return FUnder->SegmentsPassTheDevice(from, to);
  }
  TSendOutcome SendSegments(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                            const TSockAddress& to) override {
    return FUnder->SendSegments(fd, data, length, count, to);
  }
  int SetSendErrors(int fd) override { return FUnder->SetSendErrors(fd); }
  TSendErrors TakeSendErrors(int fd) override { return FUnder->TakeSendErrors(fd); }
  int SetReceiveOption(int fd, TReceiveOption option, bool on) override {
    return FUnder->SetReceiveOption(fd, option, on);
  }
  int SetSendOption(int fd, TSendOption option, int value) override {
    return FUnder->SetSendOption(fd, option, value);
  }
  int BindToDevice(int fd, const std::string& interface) override {
    return FUnder->BindToDevice(fd, interface);
  }
  std::optional<TInterfaceState> FindInterface(const std::string& name) override {
    return FUnder->FindInterface(name);
  }
  int SetMembership(int fd, bool join, const TSockAddress& group, const TSockAddress& source,
                    int interface) override {
    return FUnder->SetMembership(fd, join, group, source, interface);
  }
  int Connect(int fd, const TSockAddress& to) override { return FUnder->Connect(fd, to); }
  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override {
    return FUnder->ReceiveMany(fd, buffers, slot, got, count, facts);
  }
  std::optional<std::uint32_t> QueueDrops(int fd) override { return FUnder->QueueDrops(fd); }
  void WaitReadable(int fd, int timeoutMs) override { FUnder->WaitReadable(fd, timeoutMs); }
  std::optional<double> LinkSpeedMbps(int interface) override {
    return FUnder->LinkSpeedMbps(interface);
  }
  bool IPv6Off() override { return FUnder->IPv6Off(); }
  int InterfaceTowards(const TSockAddress& from, const TSockAddress& to) override {
    return FUnder->InterfaceTowards(from, to);
  }
  std::vector<TLocalNet> LocalNets() override { return FUnder->LocalNets(); }
  void Close(int fd) override { FUnder->Close(fd); }

 protected:
  TSockApi& Under() noexcept { return *FUnder; }

 private:
  std::shared_ptr<TSockApi> FUnder;
};

}  // namespace quillmere
