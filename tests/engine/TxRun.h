// SPDX-License-Identifier: MIT
// One transmit loop on the fakes, for the loop's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeClock.h"
#include "FakeSockets.h"
#include "tx/TxLoop.h"

namespace quillmere::test {

// How the datagrams are handed over, and what the fake kernel allows.
struct TTxMode {
  std::int32_t Batch = 1;
  bool Gso = false;
  std::optional<TStampScale> Timestamps = std::nullopt;
  std::size_t SegmentLimit = 64;
  int SegmentSizeError = 0;  // SetSegmentSize fails with this errno
  std::uint64_t Cookie = 0;
  std::uint64_t MaxBehind = 0;
  bool Sleeps = false;      // a pass sends everything due (the sleeping loop's pass)
  bool SendErrors = false;  // reads the ICMP errors that come back
  bool GsoWhereTaken = false;
  bool SegmentsPassTheDevice = false;
  std::int32_t BurstMs = 1;
};

// A run, set up, its run starting at the clock's first reading.
struct TTxRun {
  explicit TTxRun(std::int32_t frameSize, std::int32_t packetRate, std::string local = "",
                  std::string dest = "127.0.0.1", std::uint32_t clockStart = 100000)
      : TTxRun(frameSize, packetRate, TTxMode{}, std::move(local), std::move(dest), clockStart) {}

  TTxRun(std::int32_t frameSize, std::int32_t packetRate, const TTxMode& mode,
         std::string local = "", std::string dest = "127.0.0.1", std::uint32_t clockStart = 100000,
         std::uint32_t hostTag = 0)
      : Clock(clockStart),
        Loop(TTxConfig{frameSize - FrameOverhead,
                       packetRate,
                       1000,
                       std::move(local),
                       std::move(dest),
                       mode.Batch,
                       mode.Gso,
                       mode.Timestamps,
                       mode.Sleeps,
                       mode.Cookie,
                       mode.MaxBehind,
                       mode.SendErrors,
                       mode.GsoWhereTaken,
                       {},
                       hostTag,
                       mode.BurstMs},
             Sockets, Clock, Figures) {
    Sockets.SetSegmentLimit(mode.SegmentLimit);
    Sockets.SetSegmentsPassTheDevice(mode.SegmentsPassTheDevice);
    if (mode.SegmentSizeError != 0) Sockets.FailSetSegmentSize(mode.SegmentSizeError);
    SetUp = Loop.SetUp();
    if (mode.SegmentSizeError == 0 || mode.GsoWhereTaken) {
      EXPECT_TRUE(SetUp);
    }
  }

  // Passes until one sends nothing; the number that went out. Bounded, never waits.
  std::uint64_t SendDue() {
    const std::uint64_t before = Sockets.SendCount(TSendResult::Sent);
    for (int i = 0; i < 1000000; ++i) {
      const std::uint64_t sent = Sockets.SendCount(TSendResult::Sent);
      Loop.Pass();
      if (Sockets.SendCount(TSendResult::Sent) == sent) break;
    }
    return Sockets.SendCount(TSendResult::Sent) - before;
  }

  std::vector<std::uint32_t> SentSequences() const {
    std::vector<std::uint32_t> sequences;
    for (const auto& send : Sockets.Sends()) {
      if (send.Result == TSendResult::Sent) sequences.push_back(send.Sequence());
    }
    return sequences;
  }

  TFakeClock Clock;
  TFakeSockets Sockets;
  TPublishedFigures Figures{0.0};
  TTxLoop Loop;  // after the fakes: closes its socket before they go
  bool SetUp = false;
};

inline std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}

}  // namespace quillmere::test
