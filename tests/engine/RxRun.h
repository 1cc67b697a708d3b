// SPDX-License-Identifier: MIT
// One receive loop on the fakes, set up, its first interval starting at the clock's reading.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "Endpoint.h"
#include "FakeClock.h"
#include "FakeSockets.h"
#include "rx/RxLoop.h"

namespace quillmere::test {

// A datagram's facts as the kernel gives them: only its source, of either family.
inline TReceived From(const char* address, std::uint16_t port) {
  TReceived facts;
  facts.From = EndpointOf(address, port, TSockAddress{});
  return facts;
}

struct TRxRun {
  explicit TRxRun(TRxConfig config = {1000, ""}, std::uint32_t clockStart = 500000)
      : Clock(clockStart), Loop(std::move(config), Sockets, Clock, Figures, Report) {
    EXPECT_TRUE(Loop.SetUp());
  }

  // Passes until every queued datagram is taken (bounded).
  void TakeWaiting() {
    for (int i = 0; i < 1000000 && Sockets.WaitingDatagrams() > 0; ++i) Loop.Pass();
  }

  // Passes at the clock's reading `ms` after the interval began.
  void PassAt(std::uint32_t ms) {
    Clock.Set(Start + ms);
    Loop.Pass();
  }

  TFakeClock Clock;
  const std::uint32_t Start = Clock.Now();
  TFakeSockets Sockets;
  TPublishedFigures Figures{100.0};
  TPublishedRxFigures Report;
  TRxLoop Loop;  // last: closes its socket before the fakes go
};

}  // namespace quillmere::test
