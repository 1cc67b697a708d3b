// SPDX-License-Identifier: MIT
// The path choices of a receiving socket: interface, multicast group, the IP fields read.
#pragma once

#include <cstdint>
#include <string>

#include "Settings.h"
#include "SockError.h"
#include "sock/SockApi.h"

namespace quillmere {

// Whether the receiver reads each datagram's TOS byte and TTL (rx --ip-fields, --expect-dscp).
inline bool ReadsIpFields(const TPathSettings& path) {
  return path.IpFields || path.ExpectDscp >= 0;
}

// The address a receiver binds, at the path's port: a group's own when it joins one, so that no
// other group's datagrams to the port arrive on its socket; else the local address (when
// empty, the family's any).
TSockAddress ReceiveAddress(const TPathSettings& path, const std::string& localAddr, int family);

// Before the bind: the interface (its index in *index, else 0) and the IP fields asked for.
// No text on success, else the refusal.
TSockFailure SetUpReceivePath(TSockApi& sockets, int fd, const TPathSettings& path, int* index);

// After the bind: joins the group, if any, on the interface of this index (0: the one the
// route to the group names). No text on success, else the refusal with the system's reason.
TSockFailure JoinGroup(TSockApi& sockets, int fd, const TPathSettings& path, int index);
// Leaves the group that JoinGroup joined (none: nothing).
void LeaveGroup(TSockApi& sockets, int fd, const TPathSettings& path, int index);

}  // namespace quillmere
