// SPDX-License-Identifier: MIT
// Linked with engine/xdp/XdpAbsent.cpp in place of the libxdp build's path.
#include <gtest/gtest.h>

#include "sock/SockApi.h"
#include "xdp/XdpPath.h"

namespace quillmere {
namespace {

TEST(XdpAbsentTest, ABuildWithoutLibxdpRefusesThePathAndSaysWhy) {
  EXPECT_FALSE(XdpBuilt());
  TTestSettings settings;
  settings.Xdp = TXdp::Copy;
  const TXdpPath path = OpenXdpPath(settings, SystemSockets());
  EXPECT_EQ(path.Sockets, nullptr);
  EXPECT_EQ(path.Failure.Full(), "--xdp: built without libxdp");
}

}  // namespace
}  // namespace quillmere
