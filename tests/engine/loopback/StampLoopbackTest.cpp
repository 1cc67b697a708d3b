// SPDX-License-Identifier: MIT
// The reflector and the session-sender on real sockets, on the loopback of the program's own
// network namespace: kernel stamps, every reply back, malformed and refused packets counted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Endpoint.h"
#include "stamp/Reflector.h"
#include "stamp/SessionSender.h"
#include "stamp/StampPacket.h"

namespace quillmere::stamp {
namespace {

// A reflector in a thread of its own, its counts summed until it stops.
class TReflectorThread {
 public:
  TReflectorThread(const TSockAddress& local, bool dualStack, bool stateful) {
    FConfig.Local = local;
    FConfig.DualStack = dualStack;
    FConfig.Stateful = stateful;
    FConfig.RefreshNs = 100'000'000;
    FThread = std::thread([this] {
      FError = RunReflector(FConfig, *SystemStampSockets(), &FStop,
                            [this](const TReflectCounts& c, std::int64_t, bool) {
                              FCounts.Reflected += c.Reflected;
                              FCounts.Refused += c.Refused;
                              FCounts.Malformed += c.Malformed;
                            });
    });
    // Time to bind before the first packet comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  TReflectCounts Stop() {
    FStop = true;
    FThread.join();
    EXPECT_EQ(FError, "");
    return FCounts;
  }

 private:
  TReflectConfig FConfig;
  std::atomic<bool> FStop{false};
  std::string FError;
  TReflectCounts FCounts;
  std::thread FThread;
};

// The reflector's address, whether it takes both families there, and where the sender sends.
struct TLoopbackCase {
  const char* Reflector;
  bool DualStack;
  const char* Dest;
};

TEST(StampLoopbackTest, EveryPacketComesBackWithKernelStampsAndTheRightNumbers) {
  const struct : TLoopbackCase {
    bool Stateful;
  } cases[] = {
      {{"127.0.0.1", false, "127.0.0.1"}, false},
      {{"127.0.0.1", false, "127.0.0.1"}, true},
      {{"::1", false, "::1"}, true},
      {{"::", true, "127.0.0.1"}, false},
      {{"::", true, "::1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Reflector) + " <- " + c.Dest);
    const bool stateful = c.Stateful;
    TReflectorThread reflector(EndpointOf(c.Reflector, StampPort, {}), c.DualStack, stateful);
    TSendConfig config;
    config.Dest = EndpointOf(c.Dest, StampPort, {});
    config.Local = EndpointOf(c.Dest, 0, {});
    config.Rate = 1000;
    config.Size = 200;
    config.Stateful = stateful;
    config.RefreshNs = 100'000'000;
    config.DurationNs = 300'000'000;
    std::vector<TReply> replies;
    int intervals = 0;
    TPingHooks hooks;
    hooks.OnReply = [&](const TReply& r, TReplyKind) { replies.push_back(r); };
    hooks.OnInterval = [&](const TSessionFigures&, std::int64_t, bool) { ++intervals; };
    const TPingResult result = RunSessionSender(config, *SystemStampSockets(), nullptr, hooks);
    const TReflectCounts counts = reflector.Stop();
    ASSERT_EQ(result.Error, "");
    const TSessionFigures& f = result.Total;
    EXPECT_GE(f.Sent, 250u);
    EXPECT_LE(f.Sent, 301u);
    EXPECT_EQ(f.Received, f.Sent);
    EXPECT_EQ(f.Lost, 0u);
    EXPECT_EQ(f.Duplicates + f.Reordered, 0u);
    EXPECT_EQ(f.LostForward.has_value(), stateful);
    EXPECT_EQ(counts.Reflected, f.Sent);
    EXPECT_EQ(counts.Refused + counts.Malformed, 0u);
    EXPECT_GE(intervals, 3);
    // The loopback stamps every send: T1 is the kernel's for each reply.
    EXPECT_EQ(result.Counts.KernelStamps, f.Received);
    ASSERT_TRUE(f.Rtt && f.Forward && f.Backward);
    EXPECT_GT(f.Rtt->Min, 0);
    EXPECT_LT(f.Rtt->Median, 5);
    for (std::size_t i = 0; i < replies.size(); ++i) {
      const TReply& r = replies[i];
      EXPECT_EQ(r.SenderSequence, i);
      EXPECT_EQ(r.ReflectorSequence, i);
      EXPECT_LE(r.T1, r.T2);
      EXPECT_LE(r.T2, r.T3);
      EXPECT_LE(r.T3, r.T4);
      EXPECT_TRUE(r.ClocksCompare);
    }
  }
}

// A UDP socket bound to address:port that sends with this hop limit (TTL).
int Bound(const TSockAddress& at, int hops) {
  const int fd = socket(at.Family(), SOCK_DGRAM, 0);
  if (at.IsV6()) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
  } else {
    setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops);
  }
  EXPECT_EQ(bind(fd, at.Raw(), at.Length()), 0) << AddressAndPort(at);
  return fd;
}

TEST(StampLoopbackTest, MalformedAndRefusedPacketsGetNoAnswerAndTheTtlGoesBack) {
  const struct {
    TLoopbackCase Where;
    const char* Other;  // a second address of the sender's, for port 862 of its own
  } cases[] = {
      {{"127.0.0.1", false, "127.0.0.1"}, "127.0.0.2"},
      {{"::1", false, "::1"}, "::1"},
      {{"::", true, "127.0.0.1"}, "127.0.0.2"},
  };
  // Apart from 862, where the sockets of the refused sender are.
  constexpr std::uint16_t ReflectorPort = 18620;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Where.Reflector) + " <- " + c.Where.Dest);
    TReflectorThread reflector(EndpointOf(c.Where.Reflector, ReflectorPort, {}), c.Where.DualStack,
                               false);
    const int plain = Bound(EndpointOf(c.Where.Dest, 0, {}), 77);
    const int from862 = Bound(EndpointOf(c.Other, StampPort, {}), 64);
    const TSockAddress to = EndpointOf(c.Where.Dest, ReflectorPort, {});
    const auto send = [&](int fd, std::vector<std::uint8_t> bytes) {
      sendto(fd, bytes.data(), bytes.size(), 0, to.Raw(), to.Length());
    };
    std::vector<std::uint8_t> sound(44, 0), mbz(44, 0);
    mbz[20] = 1;
    send(plain, std::vector<std::uint8_t>(43, 0));
    send(plain, mbz);
    send(plain, {});
    send(from862, sound);  // a reflector's port: two would answer each other without end
    send(plain, sound);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint8_t reply[100];
    ASSERT_EQ(recv(plain, reply, sizeof reply, MSG_DONTWAIT), 44);
    TReflectorPacket back;
    ASSERT_EQ(ReadPacket(reply, 44, back), TPacketFault::None);
    EXPECT_EQ(back.SenderTtl, 77);  // the TTL or hop limit that the packet came with
    EXPECT_EQ(recv(plain, reply, sizeof reply, MSG_DONTWAIT), -1);
    EXPECT_EQ(recv(from862, reply, sizeof reply, MSG_DONTWAIT), -1);
    const TReflectCounts counts = reflector.Stop();
    EXPECT_EQ(counts.Reflected, 1u);
    EXPECT_EQ(counts.Malformed, 3u);
    EXPECT_EQ(counts.Refused, 1u);
    close(plain);
    close(from862);
  }
}

}  // namespace
}  // namespace quillmere::stamp
