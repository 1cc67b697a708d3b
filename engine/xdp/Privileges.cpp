// SPDX-License-Identifier: MIT
#include "xdp/Privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace quillmere {
namespace {

struct TCapability {
  int Number;
  const char* Name;
};

bool Holds(const __user_cap_data_struct (&sets)[2], int number) {
  return (sets[number / 32].effective >> (number % 32) & 1u) != 0;
}

std::string Joined(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::string MissingXdpCapabilities(bool receive) {
  std::vector<TCapability> needed = {{CAP_NET_ADMIN, "CAP_NET_ADMIN"},
                                     {CAP_NET_RAW, "CAP_NET_RAW"}};
  if (receive) needed.insert(needed.begin() + 1, {CAP_BPF, "CAP_BPF"});
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[2] = {};
  const bool read = syscall(SYS_capget, &header, sets) == 0;
  std::vector<const char*> all, missing;
  for (const TCapability& c : needed) {
    all.push_back(c.Name);
    if (!read || !Holds(sets, c.Number)) missing.push_back(c.Name);
  }
  if (missing.empty()) return {};
  return "--xdp needs " + Joined(all) + ": this process lacks " + Joined(missing) +
         " (run it as root, or grant " + (missing.size() == 1 ? "it" : "them") + ")";
}

}  // namespace quillmere
