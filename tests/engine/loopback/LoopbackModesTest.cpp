// SPDX-License-Identifier: MIT
// Each way of handing datagrams to the kernel, on real sockets: what arrives is what the
// default path sends, and the loop counts exactly what arrived.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SockError.h"
#include "tx/TxLoop.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

struct TMode {
  const char* name;
  std::int32_t batch;
  bool gso;
  bool stamps;
};

TEST(LoopbackModesTest, EveryModeDeliversNumberedDatagramsAsCounted) {
  const TMode modes[] = {
      {"default", 1, false, false},       {"batch 32", 32, false, false},
      {"batch 1024", 1024, false, false}, {"gso", 1024, true, false},
      {"gso, stamps", 1024, true, true},
  };
  for (const std::int32_t frameSize : {62, 1518}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(::testing::Message() << mode.name << ", " << frameSize << " bytes");
      const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(rx, 0);
      // Room for the whole run, so that a reader starved by a loaded machine drops nothing.
      const int queue = 32 << 20;
      ASSERT_EQ(setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue), 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(TestPort);
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

      TPublishedFigures figures{0.0};
      const std::int32_t payload = frameSize - FrameOverhead;
      TTxLoop loop(TTxConfig{payload, 20000, 1000, "", "127.0.0.1", mode.batch, mode.gso,
                             mode.stamps ? std::optional(TStampScale::Monotonic) : std::nullopt},
                   *SystemSockets(), *SystemClock(), figures);
      ASSERT_TRUE(loop.SetUp()) << GetSockError();
      std::vector<std::uint8_t> buffer(2000);
      std::uint32_t next = 1;
      std::uint64_t arrived = 0;
      bool clean = true;
      const auto drain = [&] {
        for (;;) {
          const ssize_t got = recv(rx, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got < 0) return;
          ++arrived;
          clean = clean && got == payload && ReadSequence(buffer.data()) == next &&
                  ReadLengthField(buffer.data()) == static_cast<std::uint32_t>(payload);
          const std::size_t zerosFrom = mode.stamps && payload >= MinStampedPayload ? 16 : 8;
          for (std::size_t i = zerosFrom; i < static_cast<std::size_t>(got); ++i) {
            clean = clean && buffer[i] == 0;
          }
          ++next;
        }
      };
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
      while (std::chrono::steady_clock::now() < end) {
        loop.Pass();
        drain();
      }
      loop.Finish();
      drain();
      close(rx);
      EXPECT_TRUE(clean);
      EXPECT_GT(arrived, 1000u);  // of 5000 due; a loaded machine may starve the loop
      EXPECT_EQ(figures.Report().Datagrams, arrived);
      EXPECT_EQ(figures.Report().Refused, 0u);
    }
  }
}

TEST(LoopbackModesTest, APortWithoutReceiverStillTakesEveryNumberInEveryMode) {
  // A port that nothing listens on: every datagram earns an ICMP port unreachable (on
  // loopback as fast as the host sends them), which the connected socket hands to the next
  // send. That send goes once more, so that nothing is refused, with or without the queue.
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length), 0);
  close(probe);
  const TMode modes[] = {
      {"default", 1, false, false}, {"batch 32", 32, false, false}, {"gso", 1024, true, false}};
  for (const bool sendErrors : {false, true}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(::testing::Message() << mode.name << (sendErrors ? ", error queue" : ""));
      TPublishedFigures figures{0.0};
      TTxConfig config{16, 20000, 1000, "", "127.0.0.1", mode.batch, mode.gso};
      config.SendErrors = sendErrors;
      config.Path.Port = ntohs(at.sin_port);
      TTxLoop loop(config, *SystemSockets(), *SystemClock(), figures);
      ASSERT_TRUE(loop.SetUp()) << GetSockError();
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < end) loop.Pass();
      loop.Finish();
      const TIntervalReport r = figures.Report();
      EXPECT_GT(r.Datagrams, 100u);
      EXPECT_EQ(r.Datagrams, loop.Numbered());
      EXPECT_EQ(r.Refused, 0u);
      EXPECT_EQ(r.Unreachable > 0, sendErrors);
    }
  }
}

TEST(LoopbackModesTest, TheProbeReadsWhetherTheDeviceTakesSegmentedBuffersWhole) {
  if (std::system("command -v ethtool >/dev/null") != 0) GTEST_SKIP() << "no ethtool";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(TestPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This namespace's own loopback, whose feature only these tests see.
  for (const bool on : {false, true}) {
    const std::string set =
        std::string("ethtool -K lo tx-udp-segmentation ") + (on ? "on" : "off") + " 2>/dev/null";
    ASSERT_EQ(std::system(set.c_str()), 0) << set;
    EXPECT_EQ(SystemSockets()->SegmentsPassTheDevice(any, to), on);
  }
}

}  // namespace
}  // namespace quillmere
