// SPDX-License-Identifier: MIT
#include "tx/TxPath.h"

#include <cerrno>

#include "IpAddress.h"
#include "sock/Interface.h"

namespace quillmere {
namespace {

bool IsGroup(const TSockAddress& to) {
  return to.IsV6() ? IN6_IS_ADDR_MULTICAST(&to.V6().sin6_addr)
                   : IsMulticastAddress(to.V4().sin_addr.s_addr);
}

}  // namespace

TSockFailure SetUpSendPath(TSockApi& sockets, int fd, const TPathSettings& path,
                           const TSockAddress& to) {
  int index = 0;
  if (!path.Interface.empty()) {
    if (std::string why = BindToInterface(sockets, fd, path.Interface, &index); !why.empty())
      return {"Interface Error", why};
  }
  const struct {
    bool Asked;
    TSendOption Option;
    int Value;
    const char* Text;
  } steps[] = {
      {path.Tos >= 0, TSendOption::Tos, path.Tos, "TOS Error"},
      {path.Ttl >= 0, TSendOption::Ttl, path.Ttl, "TTL Error"},
      {IsGroup(to), TSendOption::MulticastTtl, path.Ttl >= 0 ? path.Ttl : GroupTtl, "TTL Error"},
      {IsGroup(to) && index != 0, TSendOption::MulticastInterface, index,
       "Multicast Interface Error"},
  };
  for (const auto& step : steps) {
    if (!step.Asked) continue;
    if (const int error = sockets.SetSendOption(fd, step.Option, step.Value); error != 0)
      return {step.Text, SystemReason(error)};
  }
  return {};
}

TSockFailure CheckGroupRoute(TSockApi& sockets, const TPathSettings& path, const TSockAddress& to) {
  if (!IsGroup(to)) return {};
  const int probe = sockets.Socket(to.Family());
  if (probe < 0) return {"Init Sock Error", SystemReason(errno)};
  TSockFailure failure = SetUpSendPath(sockets, probe, path, to);
  if (failure.Text.empty()) {
    if (const int refused = sockets.Connect(probe, to); refused != 0)
      failure = {"Multicast Route Error", SystemReason(refused, AddressText(to))};
  }
  sockets.Close(probe);
  return failure;
}

}  // namespace quillmere
