// SPDX-License-Identifier: MIT
#include "sock/Interface.h"

#include <system_error>

namespace quillmere {

std::string BindToInterface(TSockApi& sockets, int fd, const std::string& name, int* index) {
  const auto state = sockets.FindInterface(name);
  if (!state) return name + ": no such interface";
  // A bound socket on a down link would send into nothing and count it as sent.
  if (!state->Up) return name + " is down";
  if (const int refused = sockets.BindToDevice(fd, name); refused != 0)
    return name + ": " + std::generic_category().message(refused);
  *index = state->Index;
  return {};
}

}  // namespace quillmere
