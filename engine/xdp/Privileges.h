// SPDX-License-Identifier: MIT
// The capabilities that an XDP path needs, checked before anything is tried, so that a process
// without them is told which to grant instead of an errno from half-way through.
#pragma once

#include <string>

namespace quillmere {

// Empty when this process's effective set holds what the side needs (a receiver loads and
// attaches a program: CAP_BPF and CAP_NET_ADMIN; both open an XDP socket: CAP_NET_RAW; a
// sender resolves its next hop: CAP_NET_ADMIN), else the refusal naming the missing ones.
std::string MissingXdpCapabilities(bool receive);

}  // namespace quillmere
