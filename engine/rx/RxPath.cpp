// SPDX-License-Identifier: MIT
#include "rx/RxPath.h"

#include <arpa/inet.h>

#include <cerrno>

#include "Endpoint.h"
#include "IpAddress.h"
#include "sock/Interface.h"

namespace quillmere {
namespace {

TSockAddress Address(const std::string& text) {
  return EndpointOf(text, 0, AnyAddress(FamilyOfText(text), 0));
}

int Membership(TSockApi& sockets, int fd, bool join, const TPathSettings& path, int index) {
  return sockets.SetMembership(fd, join, Address(path.Group), Address(path.Source), index);
}

}  // namespace

TSockAddress ReceiveAddress(const TPathSettings& path, const std::string& localAddr, int family) {
  return EndpointOf(path.Group.empty() ? localAddr : path.Group,
                    static_cast<std::uint16_t>(path.Port), AnyAddress(family, 0));
}

TSockFailure SetUpReceivePath(TSockApi& sockets, int fd, const TPathSettings& path, int* index) {
  *index = 0;
  if (!path.Interface.empty()) {
    if (std::string why = BindToInterface(sockets, fd, path.Interface, index); !why.empty())
      return {"Interface Error", why};
  }
  if (!ReadsIpFields(path)) return {};
  for (const TReceiveOption option : {TReceiveOption::Tos, TReceiveOption::Ttl}) {
    if (sockets.SetReceiveOption(fd, option, true) != 0)
      return {"IP Fields Error", SystemReason(errno)};
  }
  return {};
}

TSockFailure JoinGroup(TSockApi& sockets, int fd, const TPathSettings& path, int index) {
  if (path.Group.empty()) return {};
  if (const int error = Membership(sockets, fd, true, path, index); error != 0)
    return {"Join Group Error", SystemReason(error, AddressText(Address(path.Group)))};
  return {};
}

void LeaveGroup(TSockApi& sockets, int fd, const TPathSettings& path, int index) {
  if (!path.Group.empty()) Membership(sockets, fd, false, path, index);
}

}  // namespace quillmere
