// SPDX-License-Identifier: MIT
// The AF_XDP path of a run (tx --xdp, rx --xdp): the run's socket calls with the datagrams
// going through XDP sockets of one interface instead of the stack's UDP path.
//
// The worker keeps its UDP socket on the port, so that its figures, reports, ICMP errors and
// the port's claim stay as on the socket path; only the datagram calls change. A receiver's
// XDP program (TestPortFilter.bpf.c) hands the test port's datagrams to an XDP socket on each
// receive queue, and what the program passes on (fragments, another interface's) still reaches
// the socket and is counted as ever. A transmitter's frames are laid out once in the XDP
// socket's memory, byte for byte those that the socket would send (xdp/EthernetFrame.h), to the
// next hop that the neighbour table names.
//
// The program is attached by a link that goes with the process's last descriptor, so nothing
// stays attached after any exit, kill -9 included.
#pragma once

#include <memory>
#include <string>

#include "Settings.h"
#include "SockError.h"
#include "sock/SockApi.h"

namespace quillmere {

struct TXdpPath {
  std::shared_ptr<TSockApi> Sockets;  // for the run's worker; null when the set-up failed
  std::string Interface;
  // As the start record names it: the program's attachment for a receiver ("native",
  // "generic"), then the socket's mode ("copy", "zerocopy").
  std::string Mode;
  TSockFailure Failure;  // "XDP Error" and why
};

// False in a build without libxdp, whose OpenXdpPath always fails with this text.
bool XdpBuilt();
inline constexpr const char* XdpAbsentText = "--xdp: built without libxdp";

// Sets the path up for settings whose Xdp is not Off, over `under` (the system's sockets).
// Refuses, naming the reason, without the capabilities (xdp/Privileges.h), with --gso or
// --gro, without an interface to attach to (rx: --interface or the one of --local), towards a
// destination without a neighbour entry, and for --xdp zerocopy where the driver does not offer
// it; never falls back to the socket path. Worker's use: one thread at a time.
TXdpPath OpenXdpPath(const TTestSettings& settings, std::shared_ptr<TSockApi> under);

}  // namespace quillmere
