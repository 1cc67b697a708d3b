// SPDX-License-Identifier: MIT
// What a Session-Reflector answers: one reply per well-formed packet, only to a sender that can
// be one (a unicast address and a port other than 0 and 862), only for a packet sent to a
// unicast address of this host, and at most MaxRate replies a second in all.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "stamp/StampSock.h"

namespace quillmere::stamp {

// A network of this host: a sender at its network or broadcast address is refused.
struct TLocalNet {
  std::uint32_t Address = 0;  // network order
  std::uint32_t Mask = 0;     // network order
};

// The IPv4 networks of this host's interfaces (getifaddrs).
std::vector<TLocalNet> ReadLocalNets();

enum class TRefusal { None, Sender, Destination, Rate, Sessions };

// The address rules alone, for the sender's address and port and the packet's destination
// (0: unknown, taken as unicast).
TRefusal CheckAddresses(const sockaddr_in& from, std::uint32_t to,
                        const std::vector<TLocalNet>& nets);

class TReflectGuard {
 public:
  static constexpr std::size_t MaxSessions = 65536;
  static constexpr std::int64_t SessionIdleNs = 60'000'000'000;

  TReflectGuard(std::int64_t maxRate, std::vector<TLocalNet> nets)
      : FMaxRate(maxRate), FNets(std::move(nets)) {}

  // Whether to answer a packet that arrived at monoNs. With stateful, also the reply's own
  // number in sender's session (its packets counted from 0, a session ending after a minute
  // without one).
  TRefusal Admit(const TStampReceived& packet, std::int64_t monoNs, bool stateful,
                 std::uint32_t& number);

 private:
  bool TakeToken(std::int64_t monoNs);
  void Sweep(std::int64_t monoNs);

  struct TSession {
    std::uint32_t Next = 0;
    std::int64_t LastNs = 0;
  };

  std::int64_t FMaxRate;
  std::vector<TLocalNet> FNets;
  double FTokens = 0;
  std::optional<std::int64_t> FFilledNs;
  std::unordered_map<std::uint64_t, TSession> FSessions;
  std::int64_t FSweptNs = 0;
};

}  // namespace quillmere::stamp
