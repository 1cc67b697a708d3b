// SPDX-License-Identifier: MIT
// The XDP path of a build without libxdp and libbpf: it is refused.
#include "xdp/XdpPath.h"

namespace quillmere {

bool XdpBuilt() { return false; }

TXdpPath OpenXdpPath(const TTestSettings&, std::shared_ptr<TSockApi>) {
  return {nullptr, {}, {}, {XdpAbsentText, {}}};
}

}  // namespace quillmere
