// SPDX-License-Identifier: MIT
// The XDP path of a build with libxdp and libbpf.
#include "xdp/XdpPath.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "Endpoint.h"
#include "IpAddress.h"
#include "xdp/NextHop.h"
#include "xdp/Privileges.h"
#include "xdp/XdpProgram.h"
#include "xdp/XdpReceive.h"
#include "xdp/XdpSend.h"
#include "xdp/XskQueue.h"

namespace quillmere {
namespace {

// The most receive queues that get a socket each; a queue beyond passes its frames on.
constexpr std::uint32_t MaxXdpQueues = 64;

TXdpPath Refused(std::string why) { return {nullptr, {}, {}, {"XDP Error", std::move(why)}}; }

std::uint32_t ReceiveQueues(const std::string& name) {
  std::error_code error;
  std::uint32_t queues = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/sys/class/net/" + name + "/queues", error)) {
    if (entry.path().filename().string().rfind("rx-", 0) == 0) ++queues;
  }
  return std::clamp<std::uint32_t>(queues, 1, MaxXdpQueues);
}

// The interface that carries a local address, empty when none does.
std::string InterfaceOf(const TSockAddress& local) {
  std::string name;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return name;
  for (const ifaddrs* i = list; i != nullptr && name.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != local.Family()) continue;
    TSockAddress a = local.IsV6()
                         ? TSockAddress(*reinterpret_cast<const sockaddr_in6*>(i->ifa_addr))
                         : TSockAddress(*reinterpret_cast<const sockaddr_in*>(i->ifa_addr));
    a.SetPort(0);
    if (a == local) name = i->ifa_name;
  }
  freeifaddrs(list);
  return name;
}

const char* SocketMode(const TTestSettings& s) {
  return s.Xdp == TXdp::ZeroCopy ? "zerocopy" : "copy";
}

TXdpPath OpenReceive(const TTestSettings& s, std::shared_ptr<TSockApi> under) {
  std::string name = s.Path.Interface;
  if (name.empty() && !s.LocalAddr.empty())
    name = InterfaceOf(EndpointOf(s.LocalAddr, 0, AnyAddress(AF_INET, 0)));
  if (name.empty()) return Refused("rx --xdp attaches to an interface: name it (--interface)");
  const int index = static_cast<int>(if_nametoindex(name.c_str()));
  if (index == 0) return Refused(name + ": no such interface");
  const bool zeroCopy = s.Xdp == TXdp::ZeroCopy;
  std::string why;
  auto program =
      TXdpProgram::Attach(index, name, static_cast<std::uint16_t>(s.Path.Port), zeroCopy, &why);
  if (!program) return Refused(why);
  std::vector<std::unique_ptr<TXskQueue>> queues;
  for (std::uint32_t q = 0; q < ReceiveQueues(name); ++q) {
    auto queue = TXskQueue::Open(name, q, true, zeroCopy, &why);
    if (!queue) return Refused(why);
    if (const int e = xsk_socket__update_xskmap(queue->Socket(), program->SocketMap()); e != 0)
      return Refused("the XDP program's socket map: " + SystemReason(-e));
    queues.push_back(std::move(queue));
  }
  std::string mode = std::string(program->Native() ? "native " : "generic ") + SocketMode(s);
  auto sockets =
      std::make_shared<TXdpReceive>(std::move(under), std::move(program), std::move(queues), index,
                                    static_cast<std::uint16_t>(s.Path.Port));
  return {std::move(sockets), name, std::move(mode), {}};
}

TXdpPath OpenSend(const TTestSettings& s, std::shared_ptr<TSockApi> under) {
  if (s.DestAddr.empty() || IsMulticastIP(s.DestAddr) || IsMulticastIPv6(s.DestAddr))
    return Refused("tx --xdp sends to one host: a unicast --dest");
  const TSockAddress dest = EndpointOf(s.DestAddr, 0, AnyAddress(AF_INET, 0));
  const TSockAddress local = EndpointOf(s.LocalAddr, 0, AnyAddress(dest.Family(), 0));
  TNextHop hop;
  if (std::string why = FindNextHop(dest, s.Path.Interface, local, hop); !why.empty())
    return Refused(why);
  std::string why;
  auto queue = TXskQueue::Open(hop.InterfaceName, 0, false, s.Xdp == TXdp::ZeroCopy, &why);
  if (!queue) return Refused(why);
  std::string name = hop.InterfaceName;
  return {std::make_shared<TXdpSend>(std::move(under), std::move(queue), std::move(hop)),
          std::move(name),
          SocketMode(s),
          {}};
}

}  // namespace

bool XdpBuilt() { return true; }

TXdpPath OpenXdpPath(const TTestSettings& s, std::shared_ptr<TSockApi> under) {
  if (std::string why = MissingXdpCapabilities(!s.Transmit); !why.empty()) return Refused(why);
  if (s.Gso || s.Gro)
    return Refused("--xdp sends and takes one datagram a frame: it takes no --gso or --gro");
  return s.Transmit ? OpenSend(s, std::move(under)) : OpenReceive(s, std::move(under));
}

}  // namespace quillmere
