// SPDX-License-Identifier: MIT
// What a Session-Reflector answers: one reply per well-formed packet, only to a sender that can
// be one (a unicast address and a port other than 0 and 862), only for a packet sent to a
// unicast address of this host, and at most MaxRate replies a second in all.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Random.h"
#include "stamp/StampSock.h"

namespace quillmere::stamp {

// A network of this host: a sender at its network or broadcast address is refused.
struct TLocalNet {
  std::uint32_t Address = 0;  // network order
  std::uint32_t Mask = 0;     // network order
};

// The IPv4 networks of this host's interfaces (getifaddrs).
std::vector<TLocalNet> ReadLocalNets();

// Whether an address, port aside, can be one host's: not this network (0/8) nor 224/3 for IPv4,
// an IPv4-mapped one (::ffff:a.b.c.d) too; not :: nor multicast (ff00::/8) for IPv6.
bool IsOneHostAddress(TSockAddress address);

enum class TRefusal { None, Sender, Destination, Rate };

// The address rules alone, for the sender's address and port and the packet's destination
// (family 0: unknown, taken as unicast), of either family; an IPv4 one as an IPv6 socket
// names it (::ffff:a.b.c.d) held to IPv4's rules.
TRefusal CheckAddresses(const TSockAddress& from, const TSockAddress& to,
                        const std::vector<TLocalNet>& nets);

class TReflectGuard {
 public:
  static constexpr std::size_t MaxSessions = 65536;
  static constexpr std::int64_t SessionIdleNs = 60'000'000'000;

  TReflectGuard(std::int64_t maxRate, std::vector<TLocalNet> nets)
      : FMaxRate(maxRate), FNets(std::move(nets)) {}

  // Whether to answer a packet that arrived at monoNs. With stateful, number comes in as the
  // packet's Sender Sequence Number and goes out as the reply's own number in its sender's
  // session: the packets that reached here counted from 0, a copy of the one just before
  // (a path that duplicates) answered with that one's number and not counted again. A session
  // ends after a minute without a packet; a full table makes room by forgetting the session
  // heard least recently, so that a flood of one-packet senders cannot lock a real one out.
  TRefusal Admit(const TStampReceived& packet, std::int64_t monoNs, bool stateful,
                 std::uint32_t& number);
  std::size_t Sessions() const { return FSessions.size(); }

 private:
  bool TakeToken(std::int64_t monoNs);
  void Number(const TStampReceived& packet, std::int64_t monoNs, std::uint32_t& number);

  std::int64_t FMaxRate;
  std::vector<TLocalNet> FNets;
  double FTokens = 0;
  std::optional<std::int64_t> FFilledNs;
  // A sender: its address, IPv4's in Low, and port.
  struct TSessionKey {
    std::uint64_t High = 0, Low = 0;
    std::uint16_t Port = 0;
    bool operator==(const TSessionKey&) const = default;
  };
  // Seeded at random: a sender with a /64 to choose from could otherwise pick addresses that
  // all land in one bucket, and make each packet's lookup walk the whole table.
  struct TKeyHash {
    std::uint64_t Seed = 0;
    std::size_t operator()(const TSessionKey& k) const noexcept;
  };
  static TSessionKey KeyOf(const TSockAddress& from);
  struct TSession {
    std::uint32_t Next = 0;
    std::uint32_t LastSequence = 0, LastNumber = 0;  // the sender's number of the last packet
    std::int64_t LastNs = 0;
    std::list<TSessionKey>::iterator Place;  // in FRecent
  };
  std::unordered_map<TSessionKey, TSession, TKeyHash> FSessions{0, TKeyHash{RandomNonZero()}};
  std::list<TSessionKey> FRecent;  // the sessions, heard most recently first
};

}  // namespace quillmere::stamp
