// The host lookups behind the window's "Local IP" and "Mac" helpers (no Qt).
#pragma once

#include <string>

namespace quillmere {

// The first IPv4 address that the resolver gives for the host's own name, as dotted decimal
// text without leading zeros ("192.168.200.1"); the empty text on any failure.
std::string LookupLocalIP();

// The hardware address of the first usable adapter (the non-loopback interface with the lowest
// index that has a 6-byte hardware address) as "02-1B-00-A0-FF-07"; the empty text on failure.
std::string LookupMacAddress();

}  // namespace quillmere
