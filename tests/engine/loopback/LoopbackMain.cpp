// SPDX-License-Identifier: MIT
// Runs the loopback tests in a network namespace of their own, so that TestPort is theirs.
#include <gtest/gtest.h>

#include <cstdio>

#include "PrivateNetwork.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string error = quillmere::test::EnterPrivateNetwork();
  if (!error.empty()) {
    std::printf("loopback tests skipped: %s\n", error.c_str());
    return quillmere::test::SkipExitCode;
  }
  return RUN_ALL_TESTS();
}
