// SPDX-License-Identifier: MIT
#include "stamp/ReflectGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cstring>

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

bool IsOneHostAddress(TSockAddress address) {
  address.Unmap();
  if (!address.IsV6()) return IsUnicastHost(address.V4().sin_addr.s_addr);
  const in6_addr& a = address.V6().sin6_addr;
  return !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_MULTICAST(&a);
}

namespace {

// One host's and, for IPv4 (mapped too), neither end of a local network.
bool IsOneHost(TSockAddress address, const std::vector<TLocalNet>& nets) {
  address.Unmap();
  return IsOneHostAddress(address) &&
         (address.IsV6() || !NetworkOrBroadcast(address.V4().sin_addr.s_addr, nets));
}

}  // namespace

TRefusal CheckAddresses(const TSockAddress& from, const TSockAddress& to,
                        const std::vector<TLocalNet>& nets) {
  const std::uint16_t port = from.Port();
  // Port 862 is another reflector's: two of them would answer each other without end.
  if (port == 0 || port == StampPort || !IsOneHost(from, nets)) return TRefusal::Sender;
  // A packet to a broadcast or multicast address would have every reflector there answer.
  if (to.Family() != AF_UNSPEC && !IsOneHost(to, nets)) return TRefusal::Destination;
  return TRefusal::None;
}

TReflectGuard::TSessionKey TReflectGuard::KeyOf(const TSockAddress& from) {
  TSessionKey key;
  key.Port = from.Port();
  if (from.IsV6()) {
    std::memcpy(&key.High, from.V6().sin6_addr.s6_addr, sizeof key.High);
    std::memcpy(&key.Low, from.V6().sin6_addr.s6_addr + 8, sizeof key.Low);
  } else {
    // One socket names its senders in one family alone.
    key.Low = from.V4().sin_addr.s_addr;
  }
  return key;
}

std::size_t TReflectGuard::TKeyHash::operator()(const TSessionKey& k) const noexcept {
  // splitmix64's finaliser: each bit of the input moves every bit of the output.
  const auto mix = [](std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
  };
  return static_cast<std::size_t>(mix(mix(mix(Seed ^ k.High) ^ k.Low) ^ k.Port));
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

void TReflectGuard::Number(const TStampReceived& packet, std::int64_t monoNs,
                           std::uint32_t& number) {
  // Sessions silent for a minute end, the oldest first.
  while (!FRecent.empty() &&
         monoNs - FSessions.find(FRecent.back())->second.LastNs > SessionIdleNs) {
    FSessions.erase(FRecent.back());
    FRecent.pop_back();
  }
  const TSessionKey key = KeyOf(packet.From);
  auto found = FSessions.find(key);
  if (found == FSessions.end()) {
    if (FSessions.size() >= MaxSessions) {
      FSessions.erase(FRecent.back());
      FRecent.pop_back();
    }
    FRecent.push_front(key);
    found = FSessions.emplace(key, TSession{}).first;
    found->second.Place = FRecent.begin();
  } else {
    FRecent.splice(FRecent.begin(), FRecent, found->second.Place);
  }
  TSession& s = found->second;
  // Numbered as it reached the reflector, answered or not, so that the sender tells the
  // network's loss on the way here from what the reflector held back.
  const std::uint32_t sequence = number;
  if (s.Next == 0 || sequence != s.LastSequence) {
    s.LastSequence = sequence;
    s.LastNumber = s.Next++;
  }
  number = s.LastNumber;
  s.LastNs = monoNs;
}

TRefusal TReflectGuard::Admit(const TStampReceived& packet, std::int64_t monoNs, bool stateful,
                              std::uint32_t& number) {
  if (const TRefusal r = CheckAddresses(packet.From, packet.To, FNets); r != TRefusal::None)
    return r;
  if (stateful) Number(packet, monoNs, number);
  return TakeToken(monoNs) ? TRefusal::None : TRefusal::Rate;
}

}  // namespace quillmere::stamp
