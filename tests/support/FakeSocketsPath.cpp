// SPDX-License-Identifier: MIT
// TFakeSockets: the calls of a socket's path (marking, TTL, interface, groups).
#include <arpa/inet.h>

#include "FakeSockets.h"

namespace quillmere::test {

int TFakeSockets::SetSendOption(int fd, TSendOption option, int value) {
  std::lock_guard guard(FLock);
  Record("SetSendOption", fd);
  FSendOptions.emplace_back(option, value);
  return 0;
}

int TFakeSockets::BindToDevice(int fd, const std::string& interface) {
  std::lock_guard guard(FLock);
  Record("BindToDevice", fd);
  FDevices.push_back(interface);
  return 0;
}

std::optional<TInterfaceState> TFakeSockets::FindInterface(const std::string& name) {
  std::lock_guard guard(FLock);
  for (const auto& [known, state] : FInterfaces) {
    if (known == name) return state;
  }
  return std::nullopt;
}

int TFakeSockets::SetMembership(int fd, bool join, const TSockAddress& group,
                                const TSockAddress& source, int interface) {
  std::lock_guard guard(FLock);
  Record(join ? "Join" : "Leave", fd);
  FMemberships.push_back(std::string(join ? "join " : "leave ") + HostText(group) + " from " +
                         HostText(source) + " on " + std::to_string(interface));
  return FMembershipError;
}

int TFakeSockets::Connect(int fd, const TSockAddress& /*to*/) {
  std::lock_guard guard(FLock);
  Record("Connect", fd);
  if (FConnectError == 0) FConnected.insert(fd);
  return FConnectError;
}

void TFakeSockets::SetInterface(const std::string& name, TInterfaceState state) {
  std::lock_guard guard(FLock);
  FInterfaces.emplace_back(name, state);
}

void TFakeSockets::FailConnect(int error) {
  std::lock_guard guard(FLock);
  FConnectError = error;
}

void TFakeSockets::FailMembership(int error) {
  std::lock_guard guard(FLock);
  FMembershipError = error;
}

std::vector<std::pair<TSendOption, int>> TFakeSockets::SendOptions() const {
  std::lock_guard guard(FLock);
  return FSendOptions;
}

std::vector<std::string> TFakeSockets::Devices() const {
  std::lock_guard guard(FLock);
  return FDevices;
}

std::vector<std::string> TFakeSockets::Memberships() const {
  std::lock_guard guard(FLock);
  return FMemberships;
}

}  // namespace quillmere::test
