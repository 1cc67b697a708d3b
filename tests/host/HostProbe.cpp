// SPDX-License-Identifier: MIT
// Prints the two lookups' texts, the local address and then the MAC, one a line, so tests can
// run them inside a network namespace.
#include <cstdio>

#include "HostLookup.h"

int main() {
  std::printf("%s\n%s\n", quillmere::LookupLocalIP().c_str(),
              quillmere::LookupMacAddress().c_str());
  return 0;
}
