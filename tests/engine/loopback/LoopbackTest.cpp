// SPDX-License-Identifier: MIT
// The workers on real sockets, on the loopback of the program's own network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FakeSockets.h"
#include "PortIsBound.h"
#include "TxRxSock.h"
#include "WaitUntil.h"
#include "wire/Datagram.h"

namespace quillmere {
namespace {

using std::chrono::milliseconds;
using test::PortIsBound;
using test::WaitUntil;

constexpr double Expected1518At1000 = 1000.0 * 1518 * 8 / 1e6;  // 12.144 Mb/s

template <typename TWorker>
void StopAndWait(const std::shared_ptr<TWorker>& worker) {
  worker->RequestStop();
  EXPECT_TRUE(WaitUntil([&] { return worker->Finished(); }, milliseconds(2000)));
}

// Rates of whole intervals summed: a late pass moves datagrams from one interval into the next
// (the measured lengths move with them), so only a run of intervals holds the pace tightly. A
// starved thread on a loaded machine shifts at most one boundary by its delay: 5 % of two
// seconds leaves room for 100 ms of it.
double SummedRate(const std::map<std::uint64_t, TIntervalReport>& intervals, std::uint64_t from) {
  std::uint64_t datagrams = 0, ms = 0;
  for (const auto& [n, r] : intervals) {
    if (n < from) continue;
    datagrams += r.Datagrams;
    ms += r.Ms;
  }
  return ms == 0 ? 0.0
                 : static_cast<double>(datagrams) * 1518 * 8 / (static_cast<double>(ms) * 1000);
}

// A receiver of either family takes an IPv4 and an IPv6 sender at once on one socket: each
// named in its own form, none lost, each frame counted whole (payload + 46, payload + 66).
TEST(LoopbackTest, OneReceiverTakesBothFamilies) {
  TTestSettings receive{.Transmit = false};
  receive.Path.Family = TFamily::Either;
  const auto rx = TRxSock::Create(receive);
  ASSERT_TRUE(WaitUntil(PortIsBound));
  TTestSettings v6{.FrameSize = 1518, .PacketRate = 500, .DestAddr = "::1"};
  v6.Path.Family = TFamily::Either;
  const auto tx6 = TTxSock::Create(v6);
  const auto tx4 = TTxSock::Create({.FrameSize = 1518, .PacketRate = 500, .DestAddr = "127.0.0.1"});
  std::map<std::uint64_t, TRxInterval> received;
  const auto end = std::chrono::steady_clock::now() + milliseconds(6000);
  while (received.size() < 3 && std::chrono::steady_clock::now() < end) {
    if (TRxInterval r = rx->RxReport(); r.Interval > 0) received.emplace(r.Interval, r);
    std::this_thread::sleep_for(milliseconds(2));
  }
  StopAndWait(tx6);
  StopAndWait(tx4);
  StopAndWait(rx);
  EXPECT_EQ(GetSockError(), "");
  ASSERT_GE(received.size(), 3u);
  for (const auto& [n, r] : received) {
    SCOPED_TRACE(::testing::Message() << "received interval " << n);
    std::uint64_t payload = 0;
    for (const TSenderFigures& s : r.Senders) {
      const bool six = s.From.rfind("[::1]:", 0) == 0;
      EXPECT_TRUE(six || s.From.rfind("127.0.0.1:", 0) == 0) << s.From;
      EXPECT_EQ(s.LostTotal, 0u) << s.From;
      payload += s.Counts.Datagrams * (six ? 1452 : 1472);
    }
    if (n > 1) {
      EXPECT_EQ(r.Senders.size(), 2u);
    }
    EXPECT_EQ(r.FrameBytes, r.Datagrams * 1518);
    EXPECT_EQ(r.PayloadBytes, payload);
  }
}

TEST(LoopbackTest, TransmitterAndReceiverAgreeOnRateAndNoLoss) {
  const auto rx = TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  ASSERT_TRUE(WaitUntil(PortIsBound));
  const auto tx = TTxSock::Create({.FrameSize = 1518, .PacketRate = 1000, .DestAddr = "127.0.0.1"});
  // Every completed interval of each, by its number.
  std::map<std::uint64_t, TIntervalReport> sent, received;
  const auto end = std::chrono::steady_clock::now() + milliseconds(6000);
  while ((sent.size() < 3 || received.size() < 3) && std::chrono::steady_clock::now() < end) {
    const TIntervalReport t = tx->Report(), r = rx->Report();
    if (t.Interval > 0) sent.emplace(t.Interval, t);
    if (r.Interval > 0) received.emplace(r.Interval, r);
    std::this_thread::sleep_for(milliseconds(2));
  }
  StopAndWait(tx);
  StopAndWait(rx);
  EXPECT_EQ(GetSockError(), "");
  ASSERT_GE(sent.size(), 3u);
  ASSERT_GE(received.size(), 3u);
  for (const auto& [n, t] : sent) {
    std::printf("sent interval %llu: %llu datagrams in %u ms, %.4f Mb/s\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(t.Datagrams),
                t.Ms, t.Rate);
    SCOPED_TRACE(::testing::Message() << "sent interval " << n);
    EXPECT_DOUBLE_EQ(t.Rate, t.Datagrams * 1518.0 * 8 / (t.Ms * 1000.0));
  }
  for (const auto& [n, r] : received) {
    std::printf("received interval %llu: %llu datagrams in %u ms, %.4f Mb/s, %.2f %% lost\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(r.Datagrams),
                r.Ms, r.Rate, r.Loss);
    SCOPED_TRACE(::testing::Message() << "received interval " << n);
    EXPECT_GT(r.Datagrams, 0u);
    EXPECT_EQ(r.Loss, 0.0);
    EXPECT_DOUBLE_EQ(r.Rate, r.Datagrams * 1518.0 * 8 / (r.Ms * 1000.0));
  }
  EXPECT_NEAR(SummedRate(sent, 1), Expected1518At1000, Expected1518At1000 * 0.05);
  // The receiver's first interval began before the transmitter did.
  EXPECT_NEAR(SummedRate(received, 2), Expected1518At1000, Expected1518At1000 * 0.05);
}

TEST(LoopbackTest, AnyDatagramOnThePortCountsOnceWhateverItsSize) {
  const auto rx = TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  ASSERT_TRUE(WaitUntil(PortIsBound));
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(TestPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Longer than the buffer (number 5), empty (0), short (6, length 0), a full 1518 frame (7).
  for (const auto& datagram : {test::MakeDatagram(5, 1954), std::vector<std::uint8_t>{},
                               std::vector<std::uint8_t>{6, 0, 0}, test::MakeDatagram(7, 1472)}) {
    ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  close(fd);
  ASSERT_TRUE(WaitUntil([&] { return rx->Report().Interval > 0; }));
  StopAndWait(rx);
  const TIntervalReport r = rx->Report();
  // Interval 1 began at the bind, before the first datagram was sent. Each counts at the
  // length it arrived with; the empty and the 3-byte one lack a whole length field.
  EXPECT_EQ(r.Datagrams, 4u);
  EXPECT_DOUBLE_EQ(r.Rate, (2000 + 46 + 49 + 1518) * 8.0 / (r.Ms * 1000.0));
  EXPECT_EQ(rx->RxReport().Malformed, 2u);
  // Numbers 5..7 expected; the 3-byte datagram is too short to carry its number 6.
  EXPECT_DOUBLE_EQ(r.Loss, 100.0 / 3);
}

TEST(LoopbackTest, ASecondReceiverOnThePortGetsBindSocketError) {
  const auto first = TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  ASSERT_TRUE(WaitUntil(PortIsBound));
  const auto second = TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  ASSERT_TRUE(WaitUntil([&] { return second->Finished(); }));
  EXPECT_EQ(GetSockError(), "Bind Socket Error");
  EXPECT_EQ(second->GetRate(), 0.0);
  EXPECT_EQ(second->GetLoss(), 100.0);
  second->RequestStop();
  EXPECT_FALSE(first->Finished());
  StopAndWait(first);
  // Its socket is closed: the port is free again.
  EXPECT_FALSE(PortIsBound());
}

TEST(LoopbackTest, ATransmitterBoundToAnAddressTheHostLacksGetsBindSockError) {
  const auto tx = TTxSock::Create(
      {.FrameSize = 1518, .PacketRate = 1000, .LocalAddr = "192.0.2.1", .DestAddr = "127.0.0.1"});
  ASSERT_TRUE(WaitUntil([&] { return tx->Finished(); }));
  EXPECT_EQ(GetSockError(), "Bind Sock Error");
  EXPECT_EQ(tx->GetRate(), 0.0);
  tx->RequestStop();
  tx->RequestStop();
  // The next worker's construction clears the message before its thread runs.
  const auto rx = TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  EXPECT_EQ(GetSockError(), "");
  ASSERT_TRUE(WaitUntil(PortIsBound));
  EXPECT_EQ(GetSockError(), "");
  StopAndWait(rx);
}

TEST(LoopbackTest, StopsAreHonouredQuicklyAndRepeatsAreHarmless) {
  const auto rx = TRxSock::Create({.Transmit = false, .LocalAddr = "127.0.0.1"});
  ASSERT_TRUE(WaitUntil(PortIsBound));
  const auto tx = TTxSock::Create(
      {.FrameSize = 54, .PacketRate = 0, .LocalAddr = "127.0.0.1", .DestAddr = "127.0.0.1"});
  std::this_thread::sleep_for(milliseconds(100));
  for (const std::shared_ptr<TWorkerThread>& worker :
       {std::shared_ptr<TWorkerThread>(tx), std::shared_ptr<TWorkerThread>(rx)}) {
    EXPECT_FALSE(worker->Finished());
    const auto asked = std::chrono::steady_clock::now();
    worker->RequestStop();
    worker->RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return worker->Finished(); }, milliseconds(500)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(500));
    worker->RequestStop();
  }
  EXPECT_EQ(rx->GetLoss(), 100.0);  // stopped before any interval ended
  EXPECT_EQ(GetSockError(), "");
  EXPECT_FALSE(PortIsBound());
}

}  // namespace
}  // namespace quillmere
