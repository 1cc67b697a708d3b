// SPDX-License-Identifier: MIT
#include "HostLookup.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace quillmere {

namespace {

constexpr std::size_t HostNameBufferSize = 1024;
constexpr std::size_t MacLength = 6;
constexpr std::uint8_t LoopbackNet = 127;

std::optional<TIPv4> ResolveFirstIPv4(const char* name, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(name, nullptr, &hints, &found); error != 0) {
    why = error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error);
    return std::nullopt;
  }
  std::optional<TIPv4> address;
  if (found != nullptr && found->ai_addr != nullptr &&
      found->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    address.emplace();
    std::memcpy(address->data(), &in->sin_addr, 4);
  }
  freeaddrinfo(found);
  if (!address) why = "no IPv4 address";
  return address;
}

bool HasMac(const TAdapter& adapter) {
  return !adapter.Loopback && adapter.HardwareAddress.size() == MacLength;
}

bool CarriesTraffic(const TAdapter& adapter) {
  return HasMac(adapter) && adapter.Up && adapter.IPv4.has_value();
}

template <typename TFits>
const TAdapter* LowestIndex(const std::vector<TAdapter>& adapters, TFits fits) {
  const TAdapter* lowest = nullptr;
  for (const TAdapter& adapter : adapters) {
    if (fits(adapter) && (lowest == nullptr || adapter.Index < lowest->Index)) lowest = &adapter;
  }
  return lowest;
}

bool UpWithIPv4(const TAdapter& adapter) {
  return !adapter.Loopback && adapter.Up && adapter.IPv4 && (*adapter.IPv4)[0] != LoopbackNet;
}

// What stands in for a loopback address of the host's name: the first adapter's address while
// it carries traffic; else any other link's that is up, a VPN's tun device included, which has
// no hardware address; else the first adapter's though it is down. None: loopback stays.
std::optional<TIPv4> ReachableIPv4(const std::vector<TAdapter>& adapters) {
  const TAdapter* first = FirstAdapter(adapters);
  if (first != nullptr && CarriesTraffic(*first)) return first->IPv4;
  if (const TAdapter* up = LowestIndex(adapters, UpWithIPv4)) return up->IPv4;
  return first != nullptr ? first->IPv4 : std::nullopt;
}

bool UpWithIPv6(const TAdapter& adapter) {
  return !adapter.Loopback && adapter.Up && !adapter.IPv6.empty();
}

// An interface's IPv6 addresses as text, the first that is not link-local first.
void NoteIPv6(const ifaddrs& entry, std::map<std::string_view, std::string>& first) {
  const auto* in = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text) == nullptr) return;
  const bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr);
  std::string& kept = first[entry.ifa_name];
  const bool keptLinkLocal = kept.find('%') != std::string::npos;
  if (!kept.empty() && (linkLocal || !keptLinkLocal)) return;
  kept = linkLocal ? std::string(text) + "%" + entry.ifa_name : std::string(text);
}

}  // namespace

THostNameApi SystemHostNameApi() {
  return {[](char* name, std::size_t length) { return gethostname(name, length); },
          ResolveFirstIPv4};
}

std::string FormatIPv4(const TIPv4& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
  return text;
}

TLookup LocalIPLookup(const THostNameApi& api, const std::vector<TAdapter>& adapters) {
  char name[HostNameBufferSize] = {};
  if (api.GetHostName(name, sizeof name) != 0)
    return {{}, std::string("the host's name cannot be had: ") + std::strerror(errno)};
  // A name that fills the buffer may come back without its terminating zero.
  name[sizeof name - 1] = '\0';
  std::string why;
  const std::optional<TIPv4> address = api.FirstIPv4(name, why);
  if (!address)
    return {{}, "the host's name \"" + std::string(name) + "\" does not resolve: " + why};
  // Hosts often map their own name to 127.0.1.1, which no other host can send to.
  if ((*address)[0] == LoopbackNet) {
    if (const std::optional<TIPv4> reachable = ReachableIPv4(adapters))
      return {FormatIPv4(*reachable), {}};
  }
  return {FormatIPv4(*address), {}};
}

TLookup LocalIPLookup() { return LocalIPLookup(SystemHostNameApi(), ListAdapters()); }

std::string LookupLocalIP(const THostNameApi& api, const std::vector<TAdapter>& adapters) {
  return LocalIPLookup(api, adapters).Text;
}

std::string LookupLocalIP() { return LocalIPLookup().Text; }

std::vector<TAdapter> ListAdapters() {
  std::vector<TAdapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  // Each link appears once with an AF_PACKET entry that carries its hardware address and
  // index, or, where it has no hardware address (a tun device), with no address at all; its
  // IPv4 addresses follow as AF_INET entries under the same name.
  std::map<std::string_view, TIPv4> firstIPv4;
  std::map<std::string_view, std::string> firstIPv6;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6)
      NoteIPv6(*entry, firstIPv6);
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    TIPv4 address;
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                address.size());
    firstIPv4.try_emplace(entry->ifa_name, address);
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family != AF_PACKET) continue;
    TAdapter adapter;
    adapter.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    adapter.Up = (entry->ifa_flags & IFF_UP) != 0;
    adapter.Name = entry->ifa_name;
    if (entry->ifa_addr != nullptr) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
      adapter.Index = static_cast<unsigned>(link->sll_ifindex);
      adapter.HardwareAddress.assign(link->sll_addr, link->sll_addr + length);
    } else {
      adapter.Index = if_nametoindex(entry->ifa_name);
      if (adapter.Index == 0) continue;  // gone since the listing
    }
    if (const auto found = firstIPv4.find(entry->ifa_name); found != firstIPv4.end()) {
      adapter.IPv4 = found->second;
    }
    if (const auto found = firstIPv6.find(entry->ifa_name); found != firstIPv6.end()) {
      adapter.IPv6 = found->second;
    }
    adapters.push_back(std::move(adapter));
  }
  freeifaddrs(list);
  return adapters;
}

const TAdapter* FirstAdapter(const std::vector<TAdapter>& adapters) {
  const TAdapter* first = LowestIndex(adapters, CarriesTraffic);
  return first != nullptr ? first : LowestIndex(adapters, HasMac);
}

std::string PickIPv6(const std::vector<TAdapter>& adapters) {
  const TAdapter* first = FirstAdapter(adapters);
  if (first != nullptr && !first->IPv6.empty()) return first->IPv6;
  const TAdapter* up = LowestIndex(adapters, UpWithIPv6);
  return up != nullptr ? up->IPv6 : std::string();
}

std::string LookupLocalIPv6() { return PickIPv6(ListAdapters()); }

std::string PickMacAddress(const std::vector<TAdapter>& adapters) {
  const TAdapter* first = FirstAdapter(adapters);
  return first == nullptr ? std::string() : MacText(first->HardwareAddress);
}

std::string MacText(const std::vector<std::uint8_t>& mac) {
  if (mac.size() != 6) return {};
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

TLookup MacAddressLookup(const std::vector<TAdapter>& adapters) {
  std::string mac = PickMacAddress(adapters);
  if (!mac.empty()) return {std::move(mac), {}};
  return {{}, "no network adapter but loopback has a 6-byte hardware address"};
}

TLookup MacAddressLookup() { return MacAddressLookup(ListAdapters()); }

std::string LookupMacAddress() { return MacAddressLookup().Text; }

}  // namespace quillmere
