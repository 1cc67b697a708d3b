// SPDX-License-Identifier: MIT
// Where an AF_XDP transmitter's frames go: the route's interface, the source address the stack
// would use and the next hop's MAC address from the neighbour table, as the kernel's own path
// would find them before the first datagram (rtnetlink).
#pragma once

#include <string>

#include "sock/SockAddress.h"
#include "xdp/EthernetFrame.h"

namespace quillmere {

struct TNextHop {
  int Interface = 0;
  std::string InterfaceName;
  TSockAddress Source;  // the address only, port 0
  TMacAddress SourceMac{};
  TMacAddress DestMac{};
};

// How long an entry that the neighbour table lacks is given to resolve (an ARP or neighbour
// discovery exchange), as the kernel's first retransmission comes after a second.
inline constexpr int NeighbourWaitMs = 1500;

// The next hop towards `dest`, a unicast address of another host: through `interface` alone
// when it is named, from `local` when that is not empty. Resolves a missing neighbour entry
// first. Empty on success, else why not ("no neighbour entry for 10.0.0.2 on eth0: it did not
// answer"); never throws.
std::string FindNextHop(const TSockAddress& dest, const std::string& interface,
                        const TSockAddress& local, TNextHop& out);

}  // namespace quillmere
