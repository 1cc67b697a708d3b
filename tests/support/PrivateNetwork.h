// A network of the test's own, so that tests binding TestPort never meet anyone else's traffic.
#pragma once

#include <string>

namespace quillmere::test {

// Exit code by which a test program tells CTest that it skipped (its SKIP_RETURN_CODE).
inline constexpr int SkipExitCode = 77;

// Moves the calling thread, and every thread it starts from now on, into a network namespace of
// its own whose only interface is the loopback, brought up. The namespace has no name and goes
// away with the process. Call it before starting any thread. Returns an empty text, or why the
// namespace could not be made (not root, no permission).
std::string EnterPrivateNetwork();

}  // namespace quillmere::test
