// SPDX-License-Identifier: MIT
// Whether a worker has bound the test port yet: what a test waits for before it sends, in place
// of a sleep.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Settings.h"

namespace quillmere::test {

// Whether a UDP socket of this network namespace, of either family, holds port, read from the
// kernel's socket tables (binding a probe socket instead could take the port from under a
// worker starting up).
inline bool UdpPortIsBound(std::uint16_t number) {
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", static_cast<unsigned>(number));
  for (const char* name : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream table(name);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      if (local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0) return true;
    }
  }
  return false;
}

// The same for TestPort.
inline bool PortIsBound() { return UdpPortIsBound(TestPort); }

}  // namespace quillmere::test
