// SPDX-License-Identifier: MIT
// The fuzzer's bytes as what the other end of a control connection sent: each line as the
// channel hands it out (its length limit, its JSON check and, when `sealed`, its tag check),
// until the bytes end.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "agent/protocol/ControlChannel.h"

namespace quillmere::fuzz {

inline void EachLine(const std::uint8_t* data, std::size_t size, bool sealed,
                     const std::function<void(const nlohmann::json&)>& take) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  // What the socket takes at once; libFuzzer's inputs are far smaller.
  (void)!send(fds[1], data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  close(fds[1]);
  cli::agent::TControlChannel channel(fds[0]);
  if (sealed) channel.Authenticate({});
  for (;;) {
    const cli::agent::TMessage m = channel.Read(std::chrono::steady_clock::now());
    if (m.Object) {
      take(*m.Object);
    } else if (m.Error != "not a JSON object") {
      return;  // the end, or a line the channel will not read on from
    }
  }
}

}  // namespace quillmere::fuzz
