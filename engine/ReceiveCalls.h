// The POSIX forms of TSockApi's receive calls. Thread-safe: each thread keeps its own headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "SockApi.h"

namespace quillmere::posix {

int SetReceiveOption(int fd, TReceiveOption option, bool on);
int ReceiveMany(int fd, std::uint8_t* buffers, std::size_t slot, TReceived* got, int count,
                bool facts);
std::optional<std::uint32_t> QueueDrops(int fd);
void WaitReadable(int fd, int timeoutMs);
std::optional<double> LinkSpeedMbps(int interface);

}  // namespace quillmere::posix
