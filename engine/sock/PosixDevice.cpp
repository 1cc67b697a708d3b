// SPDX-License-Identifier: MIT
// Whether the device that a datagram to an address leaves by takes segmented buffers whole
// (tx-udp-segmentation on): then a segmented buffer passes it uncut (veth, loopback, a NIC that
// cuts it in hardware), and what a capture, a queueing discipline or the link on the far side
// of a virtual device sees is one frame, not the datagrams.
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sock/PosixSockets.h"

namespace quillmere {
namespace {

// Whether an interface's address is the source address `local`, port aside.
bool Holds(const sockaddr* held, const TSockAddress& local) {
  if (held == nullptr || held->sa_family != local.Family()) return false;
  if (local.IsV6()) {
    sockaddr_in6 a;
    std::memcpy(&a, held, sizeof a);
    return std::memcmp(&a.sin6_addr, &local.V6().sin6_addr, sizeof a.sin6_addr) == 0;
  }
  sockaddr_in a;
  std::memcpy(&a, held, sizeof a);
  return a.sin_addr.s_addr == local.V4().sin_addr.s_addr;
}

// The interface that holds the source address the system picks for `to`, or empty.
std::string DeviceTowards(const TSockAddress& from, const TSockAddress& to) {
  const int s = socket(to.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  const int on = 1;
  TSockAddress local;
  socklen_t length = TSockAddress::Room;
  // Connecting a UDP socket only picks the route: nothing is sent.
  const bool routed = setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
                      bind(s, from.Raw(), from.Length()) == 0 &&
                      connect(s, to.Raw(), to.Length()) == 0 &&
                      getsockname(s, local.Raw(), &length) == 0;
  close(s);
  if (!routed) return {};
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return {};
  std::string name;
  for (const ifaddrs* a = all; a != nullptr && name.empty(); a = a->ifa_next) {
    if (Holds(a->ifa_addr, local)) name = a->ifa_name;
  }
  freeifaddrs(all);
  return name;
}

bool Ethtool(int s, const std::string& device, void* command) {
  ifreq request{};
  std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
  request.ifr_data = static_cast<char*>(command);
  return ioctl(s, SIOCETHTOOL, &request) == 0;
}

// The device's tx-udp-segmentation, or true where it cannot be read.
bool TakesSegmentsWhole(const std::string& device) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  bool whole = true;
  // The number of feature names, their names, then their state: the bit's place is its name's.
  std::vector<std::uint8_t> info(sizeof(ethtool_sset_info) + sizeof(std::uint32_t));
  auto* sets = reinterpret_cast<ethtool_sset_info*>(info.data());
  sets->cmd = ETHTOOL_GSSET_INFO;
  sets->sset_mask = 1ull << ETH_SS_FEATURES;
  if (Ethtool(s, device, sets) && sets->sset_mask != 0) {
    std::uint32_t count;
    std::memcpy(&count, info.data() + sizeof(ethtool_sset_info), sizeof count);
    std::vector<std::uint8_t> names(sizeof(ethtool_gstrings) + count * ETH_GSTRING_LEN);
    auto* strings = reinterpret_cast<ethtool_gstrings*>(names.data());
    strings->cmd = ETHTOOL_GSTRINGS;
    strings->string_set = ETH_SS_FEATURES;
    strings->len = count;
    const std::uint32_t blocks = (count + 31) / 32;
    std::vector<std::uint8_t> state(sizeof(ethtool_gfeatures) +
                                    blocks * sizeof(ethtool_get_features_block));
    auto* features = reinterpret_cast<ethtool_gfeatures*>(state.data());
    features->cmd = ETHTOOL_GFEATURES;
    features->size = blocks;
    if (Ethtool(s, device, strings) && Ethtool(s, device, features)) {
      for (std::uint32_t i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(names.data() + sizeof(ethtool_gstrings)) +
                           std::size_t{i} * ETH_GSTRING_LEN;
        if (std::strncmp(name, "tx-udp-segmentation", ETH_GSTRING_LEN) != 0) continue;
        whole = (features->features[i / 32].active >> (i % 32) & 1u) != 0;
        break;
      }
    }
  }
  close(s);
  return whole;
}

}  // namespace

int TPosixSockets::InterfaceTowards(const TSockAddress& from, const TSockAddress& to) {
  const std::string device = DeviceTowards(from, to);
  return device.empty() ? 0 : static_cast<int>(if_nametoindex(device.c_str()));
}

bool TPosixSockets::SegmentsPassTheDevice(const TSockAddress& from, const TSockAddress& to) {
  const std::string device = DeviceTowards(from, to);
  return device.empty() || TakesSegmentsWhole(device);
}

}  // namespace quillmere
