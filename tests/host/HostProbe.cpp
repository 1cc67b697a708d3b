// Prints the MAC lookup's text on one line, so tests can run it inside a network namespace.
#include <cstdio>

#include "HostLookup.h"

int main() {
  std::printf("%s\n", quillmere::LookupMacAddress().c_str());
  return 0;
}
