// SPDX-License-Identifier: MIT
// A worker's reading of an address text as the socket address it binds, sends or joins to.
#pragma once

#include <cstdint>
#include <string_view>

#include "sock/SockAddress.h"

namespace quillmere {

// The address of a text that CheckTestSettings accepted, at this port: IPv4 or IPv6 as the
// text is written, a zone resolved; the empty text is `whenEmpty` at the port. A text nobody
// checked reads as IPv4's all ones, as WorkerAddress reads it.
TSockAddress EndpointOf(std::string_view text, std::uint16_t port, TSockAddress whenEmpty);

}  // namespace quillmere
