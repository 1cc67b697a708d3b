// SPDX-License-Identifier: MIT
// Binding a socket to one interface of the host, with what a user reads when that fails.
#pragma once

#include <string>

#include "sock/SockApi.h"

namespace quillmere {

// Sends and receives on fd only through the named interface, which must exist and be up.
// Empty on success (its index in *index), else why not: "qa9: no such interface",
// "qa0 is down", "qa0: Operation not permitted".
std::string BindToInterface(TSockApi& sockets, int fd, const std::string& name, int* index);

}  // namespace quillmere
