// SPDX-License-Identifier: MIT
#include "output/FailureHint.h"

#include <cerrno>

namespace quillmere::cli {

std::string PortInUseHint() {
  return "; another socket has this port: stop its program, or choose another port with --port";
}

bool PortInUse(const std::string& detail) {
  // The detail begins with the text the same call gives for the errno (SystemReason).
  return detail.starts_with(SystemReason(EADDRINUSE));
}

std::string FailureHint(const TSockFailure& failure, bool interfaceGiven) {
  // Without a route to the group, the kernel does not know which link it is on.
  if (!interfaceGiven && failure.Text == "Join Group Error")
    return "; no route leads to the group: name the link to join it on with --interface IF";
  if (!interfaceGiven && failure.Text == "Multicast Route Error")
    return "; no route leads to the group: name the link to send by with --interface IF";
  if (failure.Text == "Bind Socket Error" && PortInUse(failure.Detail)) return PortInUseHint();
  return {};
}

}  // namespace quillmere::cli
