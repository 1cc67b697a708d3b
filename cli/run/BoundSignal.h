// SPDX-License-Identifier: MIT
// The system's sockets with one addition: a callback once a socket is bound, so that the agent
// tells its client that the worker it asked for listens (or sends) before the client starts.
#pragma once

#include <functional>
#include <memory>

#include "sock/SockApi.h"

namespace quillmere::cli {

// Every call goes to `inner`; a successful Bind() calls `bound` afterwards.
std::shared_ptr<TSockApi> SignalBound(std::shared_ptr<TSockApi> inner, std::function<void()> bound);

}  // namespace quillmere::cli
