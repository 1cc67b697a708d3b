// SPDX-License-Identifier: MIT
// What the command line adds to a failed set-up's text: the option or command that fixes it.
#pragma once

#include <string>

#include "SockError.h"

namespace quillmere::cli {

// "; ..." naming what to do for a failure of this kind, or empty where there is nothing to add:
// a group that no route reaches names --interface (where none was given), a port in use --port.
std::string FailureHint(const TSockFailure& failure, bool interfaceGiven);

// The hint of a port that another socket holds.
std::string PortInUseHint();

// True where a failure's detail says that the address and port are held by another socket.
bool PortInUse(const std::string& detail);

}  // namespace quillmere::cli
