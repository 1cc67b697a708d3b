// SPDX-License-Identifier: MIT
// Prints the lookups' texts, the local address, the MAC and the first IPv6 address, one a line,
// so tests can run them inside a network namespace.
#include <cstdio>

#include "HostLookup.h"

int main() {
  std::printf("%s\n%s\n%s\n", quillmere::LookupLocalIP().c_str(),
              quillmere::LookupMacAddress().c_str(), quillmere::LookupLocalIPv6().c_str());
  return 0;
}
