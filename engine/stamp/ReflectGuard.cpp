// SPDX-License-Identifier: MIT
#include "stamp/ReflectGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>

#include "stamp/StampPacket.h"

namespace quillmere::stamp {
namespace {

// Addresses that name no single host: this network (0/8), multicast and reserved (224/3).
bool IsUnicastHost(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  return host >> 24 != 0 && host < 0xE0000000u;
}

// The network or broadcast address of a local network of more than two addresses.
bool NetworkOrBroadcast(std::uint32_t address, const std::vector<TLocalNet>& nets) {
  for (const TLocalNet& net : nets) {
    const std::uint32_t mask = ntohl(net.Mask);
    if (mask >= 0xFFFFFFFEu) continue;  // /31 and /32 have neither
    const std::uint32_t host = ntohl(address);
    if ((host & mask) != (ntohl(net.Address) & mask)) continue;
    if ((host & ~mask) == 0 || (host & ~mask) == ~mask) return true;
  }
  return false;
}

}  // namespace

std::vector<TLocalNet> ReadLocalNets() {
  std::vector<TLocalNet> nets;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return nets;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET)
      continue;
    TLocalNet net;
    net.Address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    net.Mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    nets.push_back(net);
  }
  freeifaddrs(list);
  return nets;
}

TRefusal CheckAddresses(const sockaddr_in& from, std::uint32_t to,
                        const std::vector<TLocalNet>& nets) {
  const std::uint16_t port = ntohs(from.sin_port);
  // Port 862 is another reflector's: two of them would answer each other without end.
  if (port == 0 || port == StampPort || !IsUnicastHost(from.sin_addr.s_addr) ||
      NetworkOrBroadcast(from.sin_addr.s_addr, nets))
    return TRefusal::Sender;
  // A packet to a broadcast or multicast address would have every reflector there answer.
  if (to != 0 && (!IsUnicastHost(to) || NetworkOrBroadcast(to, nets))) return TRefusal::Destination;
  return TRefusal::None;
}

bool TReflectGuard::TakeToken(std::int64_t monoNs) {
  // A bucket of a tenth of a second's replies at most, refilled at MaxRate: a sender's
  // bursts pass, a longer excess does not.
  const double depth = std::max(1.0, static_cast<double>(FMaxRate) / 10);
  if (!FFilledNs) {
    FTokens = depth;
  } else if (monoNs > *FFilledNs) {
    FTokens = std::min(depth, FTokens + static_cast<double>(monoNs - *FFilledNs) * 1e-9 *
                                            static_cast<double>(FMaxRate));
  }
  FFilledNs = std::max(FFilledNs.value_or(monoNs), monoNs);
  if (FTokens < 1) return false;
  FTokens -= 1;
  return true;
}

void TReflectGuard::Sweep(std::int64_t monoNs) {
  if (monoNs - FSweptNs < 1'000'000'000) return;
  FSweptNs = monoNs;
  std::erase_if(FSessions,
                [&](const auto& entry) { return monoNs - entry.second.LastNs > SessionIdleNs; });
}

TRefusal TReflectGuard::Admit(const TStampReceived& packet, std::int64_t monoNs, bool stateful,
                              std::uint32_t& number) {
  if (const TRefusal r = CheckAddresses(packet.From, packet.To, FNets); r != TRefusal::None)
    return r;
  if (stateful) {
    Sweep(monoNs);
    const std::uint64_t key =
        std::uint64_t{packet.From.sin_addr.s_addr} << 16 | packet.From.sin_port;
    auto found = FSessions.find(key);
    if (found == FSessions.end() || monoNs - found->second.LastNs > SessionIdleNs) {
      if (found == FSessions.end() && FSessions.size() >= MaxSessions) return TRefusal::Sessions;
      found = FSessions.insert_or_assign(key, TSession{}).first;
    }
    // Numbered as it reached the reflector, answered or not, so that the sender tells the
    // network's loss on the way here from what the reflector held back.
    number = found->second.Next++;
    found->second.LastNs = monoNs;
  }
  return TakeToken(monoNs) ? TRefusal::None : TRefusal::Rate;
}

}  // namespace quillmere::stamp
