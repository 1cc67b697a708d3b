// SPDX-License-Identifier: MIT
// Waiting on another thread's progress in tests, always with a bound.
#pragma once

#include <chrono>
#include <thread>

namespace quillmere::test {

// Polls `done` every millisecond; false if it did not hold within `limit`.
template <typename TPredicate>
bool WaitUntil(TPredicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillmere::test
