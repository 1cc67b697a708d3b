// SPDX-License-Identifier: MIT
// ICMP errors that come back to the transmitter: counted, and the datagram whose send the
// kernel failed with one goes again, so that the counts stay those of the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "TxRun.h"
#include "tx/TxLoop.h"

namespace quillmere {
namespace {

using test::Range;
using test::TTxMode;
using test::TTxRun;

TEST(TxErrorsTest, AnErrorThatComesBackIsCountedAndItsSendGoesAgain) {
  // Without the error queue (the window's transmitter) nothing is counted, but the socket is
  // connected, so an error still fails the next send: that send goes once more too, and the
  // counts are those of a socket that never heard of it.
  const struct {
    const char* name;
    TTxMode mode;
  } cases[] = {
      {"one by one", {.SendErrors = true}},
      {"batches of 8", {.Batch = 8, .SendErrors = true}},
      {"segmented", {.Batch = 8, .Gso = true, .SendErrors = true}},
      {"one by one, no queue", {}},
      {"batches of 8, no queue", {.Batch = 8}},
      {"segmented, no queue", {.Batch = 8, .Gso = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTxRun run(1518, 1000, c.mode);
    const auto calls = run.Sockets.CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetSendErrors"), c.mode.SendErrors ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connect"), 1);
    for (int ms = 1; ms <= 1001; ++ms) {
      run.Clock.Advance(1);
      if (ms == 10 || ms == 500) run.Sockets.ComeBack(TUnreachable::Port);
      if (ms == 600) run.Sockets.ComeBack(TUnreachable::Host);
      if (ms == 601) run.Sockets.ComeBack(TUnreachable::Host);
      run.SendDue();
    }
    const TIntervalReport r = run.Figures.Report();
    ASSERT_EQ(r.Interval, 1u);
    EXPECT_EQ(r.Unreachable, c.mode.SendErrors ? 4u : 0u);
    EXPECT_EQ(r.Refused, 0u);
    EXPECT_EQ(r.Datagrams, 1001u);
    EXPECT_EQ(run.SentSequences(), Range(1, 1001));
    EXPECT_EQ(run.Figures.UnreachableKind(),
              c.mode.SendErrors ? static_cast<int>(TUnreachable::Port) : -1);
    EXPECT_EQ(run.Figures.RefusalError(), 0);
  }
}

TEST(TxErrorsTest, ARefusalThatIsNoErrorThatCameBackStaysOneRefusal) {
  using R = TSendResult;
  const struct {
    const char* name;
    TTxMode mode;
    int error;
    std::initializer_list<TSendResult> script;
    std::uint64_t calls;  // send calls of the first three passes
  } cases[] = {
      // The error queue holds nothing: a refusal of this host's own.
      {"error queue", {.SendErrors = true}, ENOBUFS, {R::Sent, R::Refused, R::Sent}, 3},
      // Refused again by the one retry that such an errno gets on a connected socket.
      {"no queue", {}, ECONNREFUSED, {R::Sent, R::Refused, R::Refused, R::Sent}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTxRun run(1518, 0, c.mode);
    run.Sockets.SetRefusalError(c.error);
    run.Sockets.ScriptSends(c.script);
    for (int pass = 0; pass < 3; ++pass) run.Loop.Pass();
    EXPECT_EQ(run.Sockets.SendCalls(), c.calls);
    run.Clock.Advance(1001);
    run.Sockets.SetDefaultSendResult(TSendResult::NotReady);
    run.Loop.Pass();
    const TIntervalReport r = run.Figures.Report();
    EXPECT_EQ(r.Refused, 1u);
    EXPECT_EQ(r.Datagrams, 2u);
    EXPECT_EQ(r.Unreachable, 0u);
    EXPECT_EQ(run.SentSequences(), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(run.Figures.RefusalError(), c.error);
    EXPECT_EQ(run.Figures.UnreachableKind(), -1);
  }
}

TEST(TxErrorsTest, ASenderThatReadsReportsKeepsItsSocketUnconnected) {
  // Reports may come from another address of the receiver than the one sent to.
  TTxRun run(1518, 1000, TTxMode{.Cookie = 0x1234});
  const auto calls = run.Sockets.CallNames();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connect"), 0);
}

}  // namespace
}  // namespace quillmere
