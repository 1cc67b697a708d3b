// SPDX-License-Identifier: MIT
// The path choices of a sending socket: interface, marking, TTL, and a group's route.
#pragma once

#include "Settings.h"
#include "SockError.h"
#include "sock/SockApi.h"

namespace quillmere {

// TTL of datagrams to a group unless the run names one: a group's traffic stays on the
// segment unless the user means it to cross routers.
inline constexpr int GroupTtl = 1;

// Applies the path's choices to fd, which sends to `to`: the interface (SO_BINDTODEVICE; a
// group's datagrams leave by it too), the TOS byte and the TTL (to a group: GroupTtl unless
// given). No text on success, else the first refusal.
TSockFailure SetUpSendPath(TSockApi& sockets, int fd, const TPathSettings& path,
                           const TSockAddress& to);

// For a group: whether the routes let a socket of these choices reach it, as a connect on a
// socket of its own tells (the sending socket stays unconnected). No text, or why not.
TSockFailure CheckGroupRoute(TSockApi& sockets, const TPathSettings& path, const TSockAddress& to);

}  // namespace quillmere
