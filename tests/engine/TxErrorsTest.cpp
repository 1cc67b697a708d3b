// SPDX-License-Identifier: MIT
// ICMP errors that come back to the transmitter: counted, and the datagram whose send the
// kernel failed with one goes again, so that the counts stay those of the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "TxRun.h"
#include "tx/TxLoop.h"

namespace quillmere {
namespace {

using test::Range;
using test::TTxMode;
using test::TTxRun;

TEST(TxErrorsTest, AnErrorThatComesBackIsCountedAndItsSendGoesAgain) {
  const struct {
    const char* name;
    TTxMode mode;
  } cases[] = {
      {"one by one", {.SendErrors = true}},
      {"batches of 8", {.Batch = 8, .SendErrors = true}},
      {"segmented", {.Batch = 8, .Gso = true, .SendErrors = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTxRun run(1518, 1000, c.mode);
    const auto calls = run.Sockets.CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetSendErrors"), 1);
    for (int ms = 1; ms <= 1001; ++ms) {
      run.Clock.Advance(1);
      if (ms == 10 || ms == 500) run.Sockets.ComeBack(TUnreachable::Port);
      if (ms == 600) run.Sockets.ComeBack(TUnreachable::Host);
      if (ms == 601) run.Sockets.ComeBack(TUnreachable::Host);
      run.SendDue();
    }
    const TIntervalReport r = run.Figures.Report();
    ASSERT_EQ(r.Interval, 1u);
    EXPECT_EQ(r.Unreachable, 4u);
    EXPECT_EQ(r.Refused, 0u);
    EXPECT_EQ(r.Datagrams, 1001u);
    EXPECT_EQ(run.SentSequences(), Range(1, 1001));
    EXPECT_EQ(run.Figures.UnreachableKind(), static_cast<int>(TUnreachable::Port));
    EXPECT_EQ(run.Figures.RefusalError(), 0);
  }
}

TEST(TxErrorsTest, ARefusalWithoutAnErrorInTheQueueStaysARefusal) {
  TTxRun run(1518, 0, TTxMode{.SendErrors = true});
  run.Sockets.SetRefusalError(ENOBUFS);
  run.Sockets.ScriptSends({TSendResult::Sent, TSendResult::Refused, TSendResult::Sent});
  for (int pass = 0; pass < 3; ++pass) run.Loop.Pass();
  run.Clock.Advance(1001);
  run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
  run.Loop.Pass();
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(r.Refused, 1u);
  EXPECT_EQ(r.Unreachable, 0u);
  EXPECT_EQ(run.SentSequences(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(run.Figures.RefusalError(), ENOBUFS);
  EXPECT_EQ(run.Figures.UnreachableKind(), -1);
}

TEST(TxErrorsTest, TheWindowsTransmitterNeverAsksForTheErrorsAndSendsWhatWasRefusedForOne) {
  // Its socket is connected, so an error that comes back still fails the next send: that
  // send goes once more, and the counts are those of a socket that never heard of it.
  const struct {
    const char* name;
    TTxMode mode;
  } cases[] = {
      {"one by one", {}},
      {"batches of 8", {.Batch = 8}},
      {"segmented", {.Batch = 8, .Gso = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTxRun run(1518, 1000, c.mode);
    const auto calls = run.Sockets.CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetSendErrors"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connect"), 1);
    for (int ms = 1; ms <= 1001; ++ms) {
      run.Clock.Advance(1);
      if (ms == 1 || ms == 500) run.Sockets.ComeBack(TUnreachable::Port);
      if (ms == 600) run.Sockets.ComeBack(TUnreachable::Host);
      run.SendDue();
    }
    const TIntervalReport r = run.Figures.Report();
    ASSERT_EQ(r.Interval, 1u);
    EXPECT_EQ(r.Datagrams, 1001u);
    EXPECT_EQ(r.Refused, 0u);
    EXPECT_EQ(r.Unreachable, 0u);
    EXPECT_EQ(run.SentSequences(), Range(1, 1001));
    EXPECT_EQ(run.Figures.RefusalError(), 0);
  }
}

TEST(TxErrorsTest, ARefusalThatOutlastsItsOneRetryIsCountedOnce) {
  TTxRun run(1518, 0);
  run.Sockets.SetRefusalError(ECONNREFUSED);
  run.Sockets.ScriptSends(
      {TSendResult::Sent, TSendResult::Refused, TSendResult::Refused, TSendResult::Sent});
  for (int pass = 0; pass < 3; ++pass) run.Loop.Pass();
  EXPECT_EQ(run.Sockets.SendCalls(), 4u);
  run.Clock.Advance(1001);
  run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
  run.Loop.Pass();
  const TIntervalReport r = run.Figures.Report();
  EXPECT_EQ(r.Refused, 1u);
  EXPECT_EQ(r.Datagrams, 2u);
  EXPECT_EQ(run.SentSequences(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(run.Figures.RefusalError(), ECONNREFUSED);
}

TEST(TxErrorsTest, ASenderThatReadsReportsKeepsItsSocketUnconnected) {
  // Reports may come from another address of the receiver than the one sent to.
  TTxRun run(1518, 1000, TTxMode{.Cookie = 0x1234});
  const auto calls = run.Sockets.CallNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connect"), 0);
}

}  // namespace
}  // namespace quillmere
