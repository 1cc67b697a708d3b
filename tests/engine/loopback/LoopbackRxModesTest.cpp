// SPDX-License-Identifier: MIT
// Each way of taking datagrams from the kernel, on real sockets: the same sends give the same
// counts in every mode, coalesced buffers (UDP_GRO) included.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "SockError.h"
#include "rx/RxLoop.h"
#include "sock/SockApi.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

constexpr std::size_t Payload = 16;  // a 62-byte frame: number, length and send stamp
constexpr std::size_t PerSend = 50;  // datagrams in one segmented send

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + now.tv_nsec;
}

// 1..3000 without 100..109 and with 500 twice, in segmented sends that the kernel cuts for a
// receiver that does not take coalesced buffers.
std::vector<std::uint32_t> Numbers() {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = 1; n <= 3000; ++n) {
    if (n >= 100 && n <= 109) continue;
    numbers.push_back(n);
    if (n == 500) numbers.push_back(n);
  }
  return numbers;
}

TEST(LoopbackRxModesTest, EveryModeCountsTheSameSends) {
  const struct {
    const char* name;
    TRxConfig config;
  } modes[] = {
      {"spinning", {60000, "127.0.0.1", 1, false, TIdle::Spin}},
      {"sleeping", {60000, "127.0.0.1", 1, false, TIdle::Sleep}},
      {"hybrid", {60000, "127.0.0.1", 1, false, TIdle::Hybrid}},
      {"batch 32", {60000, "127.0.0.1", 32, false, TIdle::Spin}},
      {"coalesced", {60000, "127.0.0.1", 1, true, TIdle::Spin}},
      {"coalesced, batch 8, hybrid", {60000, "127.0.0.1", 8, true, TIdle::Hybrid}},
  };
  const std::vector<std::uint32_t> numbers = Numbers();
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    TPublishedFigures figures{100.0};
    TPublishedRxFigures report;
    TRxLoop loop(mode.config, *SystemSockets(), *SystemClock(), figures, report);
    ASSERT_TRUE(loop.SetUp()) << GetSockError();

    const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tx, 0);
    const int segment = static_cast<int>(Payload);
    ASSERT_EQ(setsockopt(tx, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(TestPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::uint8_t> buffer(PerSend * Payload);
    for (std::size_t first = 0; first < numbers.size(); first += PerSend) {
      const std::size_t count = std::min(PerSend, numbers.size() - first);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* at = buffer.data() + i * Payload;
        WriteDatagramHeader(at, numbers[first + i], static_cast<std::int32_t>(Payload));
        StoreLE64(at + StampOffset, MonotonicNs());
      }
      ASSERT_EQ(sendto(tx, buffer.data(), count * Payload, 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
                static_cast<ssize_t>(count * Payload));
      // Taken before the next send, so that no queue on the way overflows; loopback delivers
      // within the send, so a sleeping loop never waits here. No pass more than the send
      // needs: a hybrid loop slowed down (sanitizers, a busy host) past its quiet spell would
      // sleep in every pass that finds nothing.
      const auto batch = static_cast<std::size_t>(mode.config.Batch);
      const std::size_t passes = mode.config.Gro ? 1 : (count + batch - 1) / batch;
      for (std::size_t pass = 0; pass < passes; ++pass) loop.Pass();
    }
    close(tx);
    for (int pass = 0; pass < 10; ++pass) loop.Pass();
    loop.Finish();

    const TRxSummary s = report.Summary();
    ASSERT_TRUE(s.Final);
    EXPECT_EQ(s.Datagrams, numbers.size());
    EXPECT_EQ(s.QueueDrops, 0u);
    ASSERT_EQ(s.Senders.size(), 1u);
    const TSenderFigures& sender = s.Senders[0];
    EXPECT_EQ(sender.Counts.Received, 2990u);
    EXPECT_EQ(sender.Counts.Duplicates, 1u);
    EXPECT_EQ(sender.LostTotal, 10u);
    EXPECT_EQ(sender.Counts.Late + sender.Counts.Restarts, 0u);
    ASSERT_TRUE(sender.JitterMs);
    EXPECT_GE(*sender.JitterMs, 0.0);
    // The last interval, cut short: on loopback, no speed to share.
    EXPECT_FALSE(report.Report().LinkPct);
  }
}

// Each slot of a batch gets the whole room for facts again before the next receive: a later
// buffer that carries more control data than an earlier receive put into its slot (a coalesced
// buffer after single datagrams, stamps switched on later) still shows its segment size and its
// stamp.
TEST(LoopbackRxModesTest, EverySlotOfABatchReadsAllTheFactsOfWhatItTakes) {
  TSockApi& api = *SystemSockets();
  const int rx = api.Socket(AF_INET);
  ASSERT_GE(rx, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(TestPort);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(api.Bind(rx, at), 0);
  ASSERT_EQ(api.SetReceiveOption(rx, TReceiveOption::PacketInfo, true), 0);
  ASSERT_EQ(api.SetReceiveOption(rx, TReceiveOption::Gro, true), 0);
  // One sender of single datagrams, one of buffers that stay whole on loopback.
  const int single = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int segmented = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(single, 0);
  ASSERT_GE(segmented, 0);
  const int segment = static_cast<int>(Payload);
  ASSERT_EQ(setsockopt(segmented, SOL_UDP, UDP_SEGMENT, &segment, sizeof segment), 0);

  const struct {
    const char* what;
    bool stamps;
    std::vector<std::size_t> sends;  // datagrams in each send, in order: 1 is a single one
  } rounds[] = {
      {"two single datagrams", false, {1, 1}},
      {"a single one, then a coalesced buffer", false, {1, 3}},
      {"stamps switched on: a single one and a coalesced buffer", true, {1, 3}},
      {"stamps on: two coalesced buffers after a single one", true, {1, 2, 4}},
  };
  constexpr int Slots = 4;
  constexpr std::size_t Slot = 2048;
  std::vector<std::uint8_t> buffers(Slots * Slot);
  std::uint32_t number = 1;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    ASSERT_EQ(api.SetReceiveOption(rx, TReceiveOption::ArrivalTimes, round.stamps), 0);
    for (const std::size_t count : round.sends) {
      std::vector<std::uint8_t> buffer(count * Payload);
      for (std::size_t i = 0; i < count; ++i)
        WriteDatagramHeader(buffer.data() + i * Payload, number++, static_cast<int>(Payload));
      ASSERT_EQ(sendto(count == 1 ? single : segmented, buffer.data(), buffer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&at), sizeof at),
                static_cast<ssize_t>(buffer.size()));
    }
    TReceived got[Slots];
    ASSERT_EQ(api.ReceiveMany(rx, buffers.data(), Slot, got, Slots, true),
              static_cast<int>(round.sends.size()));
    for (std::size_t i = 0; i < round.sends.size(); ++i) {
      SCOPED_TRACE(i);
      const std::size_t count = round.sends[i];
      EXPECT_EQ(got[i].Length, count * Payload);
      EXPECT_EQ(got[i].SegmentSize, count > 1 ? Payload : 0u);
      EXPECT_GT(got[i].Interface, 0);
      EXPECT_EQ(got[i].ArrivalNs != 0, round.stamps);
    }
  }
  close(single);
  close(segmented);
  api.Close(rx);
}

}  // namespace
}  // namespace quillmere
