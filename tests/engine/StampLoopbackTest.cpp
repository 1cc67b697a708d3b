// SPDX-License-Identifier: MIT
// The reflector and the session-sender on real sockets, on the loopback of the program's own
// network namespace: kernel stamps, every reply back, malformed and refused packets counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "stamp/Reflector.h"
#include "stamp/SessionSender.h"
#include "stamp/StampPacket.h"

namespace quillmere::stamp {
namespace {

sockaddr_in Endpoint(const char* address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(address);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// A reflector on 127.0.0.1:862 in a thread of its own, its counts summed until it stops.
class TReflectorThread {
 public:
  explicit TReflectorThread(bool stateful) {
    FConfig.Local = Endpoint("127.0.0.1", StampPort);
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

TEST(StampLoopbackTest, EveryPacketComesBackWithKernelStampsAndTheRightNumbers) {
  for (const bool stateful : {false, true}) {
    TReflectorThread reflector(stateful);
    TSendConfig config;
    config.Local = Endpoint("127.0.0.1", 0);
    config.Dest = Endpoint("127.0.0.1", StampPort);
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

TEST(StampLoopbackTest, MalformedAndRefusedPacketsGetNoAnswer) {
  TReflectorThread reflector(false);
  const int plain = socket(AF_INET, SOCK_DGRAM, 0);
  const int from862 = socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in source = Endpoint("127.0.0.2", StampPort);
  ASSERT_EQ(bind(from862, reinterpret_cast<const sockaddr*>(&source), sizeof source), 0);
  const sockaddr_in to = Endpoint("127.0.0.1", StampPort);
  const auto send = [&](int fd, std::vector<std::uint8_t> bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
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
  EXPECT_EQ(recv(plain, reply, sizeof reply, MSG_DONTWAIT), 44);
  EXPECT_EQ(recv(plain, reply, sizeof reply, MSG_DONTWAIT), -1);
  EXPECT_EQ(recv(from862, reply, sizeof reply, MSG_DONTWAIT), -1);
  const TReflectCounts counts = reflector.Stop();
  EXPECT_EQ(counts.Reflected, 1u);
  EXPECT_EQ(counts.Malformed, 3u);
  EXPECT_EQ(counts.Refused, 1u);
  close(plain);
  close(from862);
}

}  // namespace
}  // namespace quillmere::stamp
