// SPDX-License-Identifier: MIT
// Reaches into a transmit loop where a black-box test would need billions of passes.
#pragma once

#include <cstdint>

#include "tx/TxLoop.h"

namespace quillmere {

struct TTxLoopProbe {
  // As if the run had already used `total` sequence numbers: the next datagram is total + 1.
  static void SetTotal(TTxLoop& loop, std::uint64_t total) { loop.FTotal = total; }
};

}  // namespace quillmere
