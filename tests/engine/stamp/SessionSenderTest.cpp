// SPDX-License-Identifier: MIT
// The session-sender's loop on a scripted path: every packet answered at once by a reflector
// that the test plays, with the send stamps the kernel would not give, time moved by the waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "Endpoint.h"
#include "WallClock.h"
#include "stamp/SessionSender.h"
#include "stamp/StampPacket.h"
#include "stamp/StampTlv.h"

namespace quillmere::stamp {
namespace {

constexpr std::int64_t Us = 1000;

class TScriptedPath final : public TStampSockets {
 public:
  // The reply to the n-th packet sent, or none (lost on the way there or back).
  std::function<std::optional<TReflectorPacket>(const TSenderPacket&, int n)> Reflector;
  std::vector<std::vector<std::uint8_t>> Extra;    // datagrams that come in beside the replies
  std::vector<std::vector<std::uint8_t>> Foreign;  // the same from another port
  TSockAddress Dest;
  std::int64_t ResidenceNs = 50 * Us;  // T3 - T2
  bool ReflectorHere = false;          // the reflector answers the TLVs, on this host

  int Open(const TSockAddress&, bool, bool, const TStampMarking&, std::string&) override {
    return 3;
  }
  int Receive(int, std::uint8_t* buffers, std::size_t slot, TStampReceived* got,
              int count) override {
    int n = 0;
    for (; n < count && !FInbox.empty(); ++n) {
      const TQueued& q = FInbox.front();
      std::copy_n(q.Bytes.begin(), std::min(slot, q.Bytes.size()), buffers + n * slot);
      got[n] = TStampReceived{};
      got[n].Length = q.Bytes.size();
      got[n].From = q.From;
      got[n].ArrivalNs = q.ArrivalNs;
      FInbox.pop_front();
    }
    return n;
  }
  int Send(int, const std::uint8_t* data, std::size_t length, const TSockAddress& to,
           const TSockAddress&, int) override {
    TSenderPacket p;
    EXPECT_EQ(ReadPacket(data, length, p), TPacketFault::None);
    EXPECT_EQ(to, Dest);
    const auto reply = Reflector(p, FSent++);
    if (reply) {
      // 100 us out, 50 us inside the reflector, 150 us back: a round trip of 250 us.
      TReflectorPacket r = *reply;
      const std::int64_t t1 = FromNtp(p.Timestamp);
      r.SenderSequence = p.Sequence;
      r.SenderTimestamp = p.Timestamp;
      r.ReceiveTimestamp = ToNtp(t1 + 100 * Us);
      r.Timestamp = ToNtp(t1 + 100 * Us + ResidenceNs);
      std::vector<std::uint8_t> bytes(length, 0);
      if (ReflectorHere) {
        std::copy_n(data, length, bytes.begin());
        AnswerTlvs(bytes.data(), length, {0, HostTagOfThisHost()});
      }
      WritePacket(r, bytes.data());
      FInbox.push_back({bytes, Dest, t1 + 300 * Us});
    }
    for (auto& extra : Extra) FInbox.push_back({extra, Dest, Real});
    TSockAddress other = Dest;
    other.SetPort(StampPort + 1);
    for (auto& foreign : Foreign) FInbox.push_back({foreign, other, Real});
    Extra.clear();
    Foreign.clear();
    return 0;
  }
  int TakeSendStamps(int, TSendStamp*, int) override { return 0; }
  int Wait(int, std::int64_t timeoutNs) override {
    if (!FInbox.empty()) return WaitDatagram;
    Mono += std::max<std::int64_t>(timeoutNs, 1);
    Real += std::max<std::int64_t>(timeoutNs, 1);
    return 0;
  }
  void Close(int) override {}
  std::int64_t RealNs() override { return Real; }
  std::int64_t MonoNs() override { return Mono; }

 private:
  struct TQueued {
    std::vector<std::uint8_t> Bytes;
    TSockAddress From;
    std::int64_t ArrivalNs;
  };
  std::deque<TQueued> FInbox;
  int FSent = 0;
  std::int64_t Mono = 0, Real = 1'798'848'000'000'000'000;
};

void Quiet(const TSessionFigures&, std::int64_t, bool) {}

TSendConfig Config(const TScriptedPath& path) {
  TSendConfig c;
  c.Dest = path.Dest;
  c.Rate = 100;
  c.Size = 60;
  c.DurationNs = 1'000'000'000;
  return c;
}

TScriptedPath Path() {
  TScriptedPath path;
  path.Dest = EndpointOf("192.0.2.1", StampPort, {});
  return path;
}

TEST(SessionSenderTest, LossByDirectionFromAStatefulReflectorsNumbers) {
  TScriptedPath path = Path();
  std::uint32_t reached = 0;
  path.Reflector = [&](const TSenderPacket& p, int) -> std::optional<TReflectorPacket> {
    if (p.Sequence % 5 == 4) return std::nullopt;  // lost on the way there: 20 of 100
    TReflectorPacket r;
    r.Sequence = reached++;
    if (r.Sequence % 7 == 6) return std::nullopt;  // its reply lost: 11 of the 80
    return r;
  };
  TPingHooks hooks;
  int intervals = 0;
  hooks.OnInterval = [&](const TSessionFigures&, std::int64_t, bool) { ++intervals; };
  const TPingResult result = RunSessionSender(Config(path), path, nullptr, hooks);
  ASSERT_EQ(result.Error, "");
  const TSessionFigures& f = result.Total;
  EXPECT_EQ(f.Sent, 100u);
  EXPECT_EQ(f.Received, 69u);
  EXPECT_EQ(f.Lost, 31u);
  EXPECT_EQ(f.LostForward, 20u);
  EXPECT_EQ(f.LostBackward, 11u);
  EXPECT_EQ(intervals, 1);
  // No send stamps from this path: T1 is the one in the packet, and the round trip exact.
  EXPECT_EQ(result.Counts.KernelStamps, 0u);
  ASSERT_TRUE(f.Rtt);
  EXPECT_NEAR(f.Rtt->Min, 0.25, 1e-6);
  EXPECT_NEAR(f.Rtt->Max, 0.25, 1e-6);
  EXPECT_FALSE(f.Forward);  // 192.0.2.1 with clocks that do not say they agree
}

TEST(SessionSenderTest, ForeignAndMalformedDatagramsAreCountedNotTaken) {
  TScriptedPath path = Path();
  std::vector<TReply> replies;
  path.Reflector = [&](const TSenderPacket& p, int n) -> std::optional<TReflectorPacket> {
    if (n == 3) {
      std::vector<std::uint8_t> bad(44, 0);
      bad[39] = 1;  // an MBZ octet of the reflector's layout
      path.Extra.push_back(bad);
      path.Extra.push_back(std::vector<std::uint8_t>(43, 0));  // too short
      path.Foreign.push_back(std::vector<std::uint8_t>(44, 0));
    }
    TReflectorPacket r;
    r.Sequence = p.Sequence;
    return r;
  };
  TSendConfig config = Config(path);
  config.ClocksSynced = true;
  TPingHooks hooks;
  hooks.OnReply = [&](const TReply& r, TReplyKind) { replies.push_back(r); };
  hooks.OnInterval = [](const TSessionFigures&, std::int64_t, bool) {};
  const TPingResult result = RunSessionSender(config, path, nullptr, hooks);
  EXPECT_EQ(result.Counts.Malformed, 2u);
  EXPECT_EQ(result.Counts.Foreign, 1u);
  EXPECT_EQ(result.Total.Received, 100u);
  EXPECT_EQ(result.Total.Lost, 0u);
  EXPECT_FALSE(result.Total.LostForward);  // a stateless reflector: direction unknown
  ASSERT_TRUE(result.Total.Forward && result.Total.Backward);
  EXPECT_NEAR(result.Total.Forward->Median, 0.1, 1e-6);
  EXPECT_NEAR(result.Total.Backward->Median, 0.15, 1e-6);
  ASSERT_EQ(replies.size(), 100u);
  EXPECT_EQ(replies[7].T2 - replies[7].T1, 100 * Us);
}

TEST(SessionSenderTest, TheLastIntervalEndsWithTheSendingAndWaitsForTheLastReplies) {
  // No reflector: the lines at 1, 2, 3 and 4 s, each packet lost once its wait (1 s) passed,
  // the rest in the last one.
  TScriptedPath path = Path();
  path.Reflector = [](const TSenderPacket&, int) -> std::optional<TReflectorPacket> {
    return std::nullopt;
  };
  TSendConfig config = Config(path);
  config.DurationNs = 4'000'000'000;
  config.Stateful = true;
  std::vector<std::int64_t> ends;
  std::vector<std::uint64_t> lost;
  TPingHooks hooks;
  hooks.OnInterval = [&](const TSessionFigures& f, std::int64_t elapsedNs, bool last) {
    ends.push_back(elapsedNs);
    lost.push_back(f.Lost);
    EXPECT_EQ(last, ends.size() == 4);
    EXPECT_EQ(f.LostForward, f.Lost);
  };
  const TPingResult result = RunSessionSender(config, path, nullptr, hooks);
  EXPECT_EQ(ends, (std::vector<std::int64_t>{1'000'000'000, 2'000'000'000, 3'000'000'000,
                                             4'000'000'000}));
  EXPECT_EQ(lost, (std::vector<std::uint64_t>{0, 100, 100, 200}));
  EXPECT_EQ(result.Total.Lost, 400u);
}

TEST(SessionSenderTest, RepliesWithANegativeRoundTripAreMalformed) {
  TScriptedPath path = Path();
  path.ResidenceNs = 1'000'000'000;  // "held" longer than the whole round trip
  path.Reflector = [](const TSenderPacket& p, int) -> std::optional<TReflectorPacket> {
    TReflectorPacket r;
    r.Sequence = p.Sequence;
    return r;
  };
  const TPingResult result = RunSessionSender(Config(path), path, nullptr, {{}, Quiet});
  EXPECT_EQ(result.Counts.Malformed, 100u);
  EXPECT_EQ(result.Total.Received, 0u);
  EXPECT_FALSE(result.Total.Rtt);
}

TEST(SessionSenderTest, AReflectorOnThisHostGivesOneWayDelays) {
  for (bool here : {false, true}) {
    TScriptedPath path = Path();
    path.ReflectorHere = here;
    path.Reflector = [](const TSenderPacket& p, int) -> std::optional<TReflectorPacket> {
      TReflectorPacket r;
      r.Sequence = p.Sequence;
      return r;
    };
    TSendConfig config = Config(path);
    config.Size = 0;  // the 44 octets and the host check
    const TPingResult result = RunSessionSender(config, path, nullptr, {{}, Quiet});
    EXPECT_EQ(result.Total.Received, 100u);
    EXPECT_EQ(result.Total.Forward.has_value(), here);
  }
}

}  // namespace
}  // namespace quillmere::stamp
