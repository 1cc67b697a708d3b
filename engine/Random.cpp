// SPDX-License-Identifier: MIT
#include "Random.h"

#include <sys/random.h>

#include <cerrno>

namespace quillmere {

std::uint64_t RandomNonZero() {
  std::uint64_t value = 0;
  while (value == 0) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got < 0 && errno != EINTR) return 0;
    if (got != static_cast<ssize_t>(sizeof value)) value = 0;
  }
  return value;
}

}  // namespace quillmere
