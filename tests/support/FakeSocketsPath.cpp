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

int TFakeSockets::SetMembership(int fd, bool join, const sockaddr_in& group,
                                const sockaddr_in& source, int interface) {
  std::lock_guard guard(FLock);
  Record(join ? "Join" : "Leave", fd);
  char from[INET_ADDRSTRLEN] = {};
  char to[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &group.sin_addr, to, sizeof to);
  inet_ntop(AF_INET, &source.sin_addr, from, sizeof from);
  FMemberships.push_back(std::string(join ? "join " : "leave ") + to + " from " + from + " on " +
                         std::to_string(interface));
  return FMembershipError;
}

int TFakeSockets::Connect(int fd, const sockaddr_in& /*to*/) {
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
