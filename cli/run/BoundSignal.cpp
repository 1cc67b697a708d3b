// SPDX-License-Identifier: MIT
#include "run/BoundSignal.h"

namespace quillmere::cli {
namespace {

class TBoundSignal final : public TSockApi {
 public:
  TBoundSignal(std::shared_ptr<TSockApi> inner, std::function<void()> bound)
      : FInner(std::move(inner)), FBound(std::move(bound)) {}

  int Socket(int family) override { return FInner->Socket(family); }
  int SetV6Only(int fd, bool only) override { return FInner->SetV6Only(fd, only); }
  int SetBroadcast(int fd) override { return FInner->SetBroadcast(fd); }
  void SetReceiveBuffer(int fd, int bytes) override { FInner->SetReceiveBuffer(fd, bytes); }
  int Bind(int fd, const TSockAddress& address) override {
    const int result = FInner->Bind(fd, address);
    if (result == 0) FBound();
    return result;
  }
  TSendOutcome SendTo(int fd, const void* data, std::size_t length,
                      const TSockAddress& to) override {
    return FInner->SendTo(fd, data, length, to);
  }
  TSendOutcome SendMany(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                        const TSockAddress& to) override {
    return FInner->SendMany(fd, data, length, count, to);
  }
  int SetReusePort(int fd) override { return FInner->SetReusePort(fd); }
  int ClaimPort(std::uint16_t port) override { return FInner->ClaimPort(port); }
  int SetSegmentSize(int fd, int bytes) override { return FInner->SetSegmentSize(fd, bytes); }
  std::size_t SegmentLimit() override { return FInner->SegmentLimit(); }
  bool SegmentsPassTheDevice(const TSockAddress& from, const TSockAddress& to) override {
    return FInner->SegmentsPassTheDevice(from, to);
  }
  TSendOutcome SendSegments(int fd, const std::uint8_t* data, std::size_t length, std::size_t count,
                            const TSockAddress& to) override {
    return FInner->SendSegments(fd, data, length, count, to);
  }
  int SetSendErrors(int fd) override { return FInner->SetSendErrors(fd); }
  TSendErrors TakeSendErrors(int fd) override { return FInner->TakeSendErrors(fd); }
  int SetReceiveOption(int fd, TReceiveOption option, bool on) override {
    return FInner->SetReceiveOption(fd, option, on);
  }
  int SetSendOption(int fd, TSendOption option, int value) override {
    return FInner->SetSendOption(fd, option, value);
  }
  int BindToDevice(int fd, const std::string& interface) override {
    return FInner->BindToDevice(fd, interface);
  }
  std::optional<TInterfaceState> FindInterface(const std::string& name) override {
    return FInner->FindInterface(name);
  }
  int SetMembership(int fd, bool join, const TSockAddress& group, const TSockAddress& source,
                    int interface) override {
    return FInner->SetMembership(fd, join, group, source, interface);
  }
  int Connect(int fd, const TSockAddress& to) override { return FInner->Connect(fd, to); }
  int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                  bool facts) override {
    return FInner->ReceiveMany(fd, buffers, slot, got, count, facts);
  }
  std::optional<std::uint32_t> QueueDrops(int fd) override { return FInner->QueueDrops(fd); }
  void WaitReadable(int fd, int timeoutMs) override { FInner->WaitReadable(fd, timeoutMs); }
  std::optional<double> LinkSpeedMbps(int interface) override {
    return FInner->LinkSpeedMbps(interface);
  }
  std::vector<TLocalNet> LocalNets() override { return FInner->LocalNets(); }
  void Close(int fd) override { FInner->Close(fd); }

 private:
  const std::shared_ptr<TSockApi> FInner;
  const std::function<void()> FBound;
};

}  // namespace

std::shared_ptr<TSockApi> SignalBound(std::shared_ptr<TSockApi> inner,
                                      std::function<void()> bound) {
  return std::make_shared<TBoundSignal>(std::move(inner), std::move(bound));
}

}  // namespace quillmere::cli
