// SPDX-License-Identifier: MIT
// main() of the window tests: one QApplication for all of them, optionally inside a network of
// the test's own (QUILLMERE_PRIVATE_NETWORK), so that binding the test port meets nobody else.
#include <gtest/gtest.h>

#include <QApplication>
#include <iostream>

#ifdef QUILLMERE_PRIVATE_NETWORK
#include "PrivateNetwork.h"
#endif

int main(int argc, char** argv) {
#ifdef QUILLMERE_PRIVATE_NETWORK
  // Before any thread exists, so that every thread of the test lives in the new namespace.
  const std::string why = quillmere::test::EnterPrivateNetwork();
  if (!why.empty()) {
    std::cout << "SKIPPED: these tests need a private network namespace: " << why << "\n";
    return quillmere::test::SkipExitCode;
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
