// SPDX-License-Identifier: MIT
// Numbers from the system's random source, for values that an off-path host must not guess
// (a trial's cookie, a receiver's run).
#pragma once

#include <cstdint>

namespace quillmere {

// 64 random bits from getrandom, never 0; 0 only when the system has no random source.
std::uint64_t RandomNonZero();

}  // namespace quillmere
