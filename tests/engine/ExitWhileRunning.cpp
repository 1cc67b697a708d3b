// SPDX-License-Identifier: MIT
// Leaves main while a transmitter and a receiver are still running: the process must end
// cleanly, with no crash and no sanitizer report.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "PrivateNetwork.h"
#include "TxRxSock.h"

int main(int argc, char** argv) {
  const std::string error = quillmere::test::EnterPrivateNetwork();
  if (!error.empty()) {
    std::printf("exit test skipped: %s\n", error.c_str());
    return quillmere::test::SkipExitCode;
  }
  const auto rx = quillmere::TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  const auto tx =
      quillmere::TTxSock::Create({.FrameSize = 1518, .PacketRate = 1000, .DestAddr = "127.0.0.1"});
  // 0: leave at once, perhaps during set-up; more: leave from the middle of the loops.
  const int ms = argc > 1 ? std::atoi(argv[1]) : 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
