// SPDX-License-Identifier: MIT
// Several receive threads on real sockets that share the port, on the loopback of the
// program's own network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "SockError.h"
#include "TxRxSock.h"
#include "WaitUntil.h"
#include "sock/SockApi.h"
#include "wire/Datagram.h"
#include "workers/RxThreads.h"

namespace quillmere {
namespace {

using std::chrono::milliseconds;
using test::WaitUntil;

const TTestSettings Receiving{.Transmit = false, .LocalAddr = "127.0.0.1"};

// Binds nothing and sends numbered datagrams of 8 bytes to the port, `skip` left out.
void SendNumbers(int fd, std::uint32_t last, std::uint32_t skip) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(TestPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint8_t datagram[8];
  for (std::uint32_t n = 1; n <= last; ++n) {
    if (n == skip) continue;
    WriteDatagramHeader(datagram, n, 8);
    ASSERT_EQ(sendto(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              8);
  }
}

void StopAll(TRxThreads& threads) {
  threads.RequestStopWithLastInterval();
  EXPECT_TRUE(WaitUntil([&] { return threads.Finished(); }, milliseconds(3000)));
}

TEST(LoopbackThreadsTest, EverySenderIsCountedExactlyOnceAcrossTheThreads) {
  TRxThreads threads(Receiving, 4, {}, TWorkerEnv{});
  // Each thread binds on its own: wait until a datagram of each sender could be taken.
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_FALSE(threads.AnyFinished()) << GetSockError();
  constexpr int Senders = 12;
  constexpr std::uint32_t Last = 3000;
  std::vector<int> sockets;
  for (int i = 0; i < Senders; ++i) {
    sockets.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(sockets.back(), 0);
    SendNumbers(sockets.back(), Last, static_cast<std::uint32_t>(100 + i));
  }
  std::this_thread::sleep_for(milliseconds(100));
  StopAll(threads);
  const TRxSummary s = threads.Summary();
  EXPECT_TRUE(s.Final);
  EXPECT_EQ(s.Datagrams, Senders * (Last - 1));
  EXPECT_EQ(s.QueueDrops, 0u);
  ASSERT_EQ(s.Senders.size(), static_cast<std::size_t>(Senders));
  for (const TSenderFigures& sender : s.Senders) {
    EXPECT_EQ(sender.Counts.Received, Last - 1) << sender.From;
    EXPECT_EQ(sender.LostTotal, 1u) << sender.From;
  }
  for (const int fd : sockets) close(fd);
}

TEST(LoopbackThreadsTest, TheSharedPortAdmitsNoSecondReceiver) {
  {
    TRxThreads first(Receiving, 3, {}, TWorkerEnv{});
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_FALSE(first.AnyFinished()) << GetSockError();
    // One thread, the port not shared: the kernel refuses the address in use.
    const auto plain = TRxSock::Create(Receiving);
    ASSERT_TRUE(WaitUntil([&] { return plain->Finished(); }));
    EXPECT_EQ(GetSockError(), "Bind Socket Error");
    // Threads of their own would share it: the claim refuses them first.
    ClearSockError();
    TRxThreads second(Receiving, 2, {}, TWorkerEnv{});
    EXPECT_TRUE(second.AnyFinished());
    EXPECT_EQ(GetSockError(), "Bind Socket Error");
    EXPECT_FALSE(first.AnyFinished());
    StopAll(first);
  }
  // With the first run over, the claim and the port are free again.
  TRxThreads third(Receiving, 2, {}, TWorkerEnv{});
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(third.AnyFinished()) << GetSockError();
  StopAll(third);
}

TEST(LoopbackThreadsTest, ConsecutiveSourcePortsSpreadEvenlyOverTheSockets) {
  // The kernel's hash alone puts four flows on four sockets about one time in ten.
  constexpr int Group = 4, Flows = 8;
  const std::shared_ptr<TSockApi> sockets = SystemSockets();
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    std::vector<int> group;
    for (int i = 0; i < Group; ++i) {
      const int fd = sockets->Socket(family);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(sockets->SetReusePort(fd), 0);
      ASSERT_EQ(sockets->Bind(fd, AnyAddress(family, 15003)), 0);
      ASSERT_EQ(sockets->SpreadBySourcePort(fd, Group), 0);
      group.push_back(fd);
    }
    // Into the IPv6 group, half the senders are IPv4, whose ports sit elsewhere in the header.
    for (int flow = 0; flow < Flows; ++flow) {
      const bool v6 = family == AF_INET6 && flow >= Flows / 2;
      const auto port = static_cast<std::uint16_t>(21001 + flow);
      TSockAddress at = AnyAddress(v6 ? AF_INET6 : AF_INET, port);
      if (v6) {
        sockaddr_in6 a = at.V6();
        a.sin6_addr = in6addr_loopback;
        at = a;
      } else {
        sockaddr_in a = at.V4();
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at = a;
      }
      const int fd = socket(at.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(bind(fd, at.Raw(), at.Length()), 0);
      at.SetPort(15003);
      const std::uint8_t datagram[8] = {};
      ASSERT_EQ(sendto(fd, datagram, sizeof datagram, 0, at.Raw(), at.Length()), 8);
      close(fd);
    }
    std::this_thread::sleep_for(milliseconds(20));
    for (const int fd : group) {
      std::uint8_t buffer[16];
      TReceived got[Flows];
      EXPECT_EQ(sockets->ReceiveMany(fd, buffer, 1, got, Flows, false), Flows / Group);
      sockets->Close(fd);
    }
  }
}

}  // namespace
}  // namespace quillmere
