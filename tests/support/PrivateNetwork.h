// SPDX-License-Identifier: MIT
// A network of the test's own, so that tests binding TestPort never meet anyone else's traffic.
#pragma once

#include <string>

namespace quillmere::test {

// Exit code by which a test program tells CTest that it skipped (its SKIP_RETURN_CODE).
inline constexpr int SkipExitCode = 77;

// Moves the calling thread, and every thread it starts from now on, into a network namespace of
// its own whose only interface is the loopback, brought up, and into a mount namespace of its
// own, so that a test may mount over a file such as /etc/hosts without anyone else seeing it.
// The namespaces have no names and go away with the process. Call it before starting any
// thread. Returns an empty text, or why a namespace could not be made (not root, no permission).
std::string EnterPrivateNetwork();

// Shows hosts in place of /etc/hosts to this process for the object's lifetime (a bind mount;
// only inside EnterPrivateNetwork's mount namespace). Made tells whether the mount was made.
class TPrivateHosts {
 public:
  explicit TPrivateHosts(const std::string& hosts);
  ~TPrivateHosts();
  TPrivateHosts(const TPrivateHosts&) = delete;
  TPrivateHosts& operator=(const TPrivateHosts&) = delete;

  bool Made = false;

 private:
  std::string File;
};

}  // namespace quillmere::test
