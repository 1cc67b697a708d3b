// SPDX-License-Identifier: MIT
// The transmit loop as a search's trial runs it, on the fakes: a cookie in every datagram, and
// no catch-up burst after a stall.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TxRun.h"
#include "tx/TxLoop.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

using test::Range;
using test::TTxMode;
using test::TTxRun;

TEST(TxTrialTest, ACookieGoesInEveryDatagramWithRoomForItInsteadOfStamps) {
  constexpr std::uint64_t cookie = 0x0807'0605'0403'0201ull;
  constexpr auto Mono = TStampScale::Monotonic;
  const struct {
    std::int32_t frameSize;
    TTxMode mode;
    bool carried;
  } cases[] = {
      {63, {1, false, Mono, 64, 0, cookie}, false},  // one byte short of room
      {64, {1, false, Mono, 64, 0, cookie}, true},
      {1518, {1, false, std::nullopt, 64, 0, cookie}, true},
      {200, {32, false, Mono, 64, 0, cookie}, true},
      {200, {32, false, TStampScale::Utc, 64, 0, cookie}, true},
      {200, {1024, true, std::nullopt, 64, 0, cookie}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frameSize << " batch " << c.mode.Batch);
    TTxRun run(c.frameSize, 10000, c.mode);
    run.Clock.Advance(1);
    run.SendDue();
    const auto sends = run.Sockets.Sends();
    ASSERT_EQ(sends.size(), 10u);
    for (const auto& send : sends) {
      EXPECT_EQ(ReadCookie(send.Bytes.data(), send.Bytes.size()), c.carried ? cookie : 0);
      for (std::size_t at = c.carried ? 18 : 8; at < send.Bytes.size(); ++at)
        ASSERT_EQ(send.Bytes[at], 0) << at;
    }
  }
}

// A trial's loop: after a stall it sends no burst of what fell due meanwhile and says it fell
// behind; its numbers stay consecutive (a receiver sees no loss) and its pace goes on.
TEST(TxTrialTest, ALoopThatMayNotCatchUpMovesItsScheduleOnAfterAStall) {
  for (const TTxMode& mode : {TTxMode{1}, TTxMode{32}}) {
    SCOPED_TRACE(mode.Batch);
    TTxMode limited = mode;
    limited.MaxBehind = 40;
    TTxRun run(62, 10000, limited);
    run.Clock.Advance(4);  // 40 due: within the limit
    EXPECT_EQ(run.SendDue(), 40u);
    EXPECT_FALSE(run.Loop.FellBehind());
    run.Clock.Advance(200);  // 2000 due
    EXPECT_EQ(run.SendDue(), 1u);
    EXPECT_TRUE(run.Loop.FellBehind());
    run.Clock.Advance(1);
    EXPECT_EQ(run.SendDue(), 10u);
    EXPECT_EQ(run.SentSequences(), Range(1, 51));
    // The window's loop catches up, as it always did.
    TTxRun window(62, 10000, mode);
    window.Clock.Advance(204);
    EXPECT_EQ(window.SendDue(), 2040u);
    EXPECT_FALSE(window.Loop.FellBehind());
  }
}

}  // namespace
}  // namespace quillmere
