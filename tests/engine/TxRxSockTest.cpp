// SPDX-License-Identifier: MIT
#include "TxRxSock.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "FakeEnv.h"
#include "IntervalCounts.h"
#include "WaitUntil.h"

namespace quillmere {
namespace {

using test::MakeDatagram;
using test::TFakeClock;
using test::TFakeSockets;
using test::WaitUntil;
using TCalls = std::vector<std::pair<std::string, std::string>>;  // call, error text at it

// Runs the transmit and receive workers on their own threads against fake sockets and a fake
// clock, from set-up through passes to stop and close. Create starts the worker, WaitUntil polls
// for a state that its thread must reach, and the recorded socket calls and reports are then
// compared. A failure is kept twice, in the worker and in a process-wide text that the next
// worker's construction clears. SetUpCalls pairs each call with the text standing at that moment,
// so it shows the order of the two.
struct TFakeEnv : test::TFakeWorkerEnv {
  // The set-up calls with the error text at each, the receive-queue request left out.
  TCalls SetUpCalls() const {
    TCalls calls;
    for (const auto& call : Sockets->Calls()) {
      // Leaving this one out puts Bind at the same index for both kinds of worker, which the stop
      // test relies on when it reads calls[2].
      if (call.Name != "SetReceiveBuffer") calls.emplace_back(call.Name, call.SockError);
    }
    return calls;
  }
};

// A packet rate of 0 makes the transmitter send in each pass, so a send count of 0 later proves
// that no pass ran. For the receiver, a queued datagram that is still waiting serves the same
// purpose.
std::shared_ptr<TWorkerThread> StartWorker(bool transmit, const TWorkerEnv& env) {
  if (transmit)
    return TTxSock::Create({.FrameSize = 1518, .PacketRate = 0, .DestAddr = "127.0.0.1"}, env);
  return TRxSock::Create({.Transmit = false}, env);
}

// The two kinds differ in order and wording. The transmitter sets its message before closing, so
// Close is recorded with the text; the receiver closes first, so Close is recorded with an empty
// one. A failed Socket call is followed by no Close, as there is no descriptor to close.
TEST(TxRxSockTest, SetUpFailuresSetTheirMessageAndCloseInTheirOrder) {
  const struct {
    bool transmit;
    // Points to the fake's method that arms the fault, so that each row picks its own failing
    // step.
    void (TFakeSockets::*fail)();
    const char* message;
    const char* detail;  // what the worker keeps beside it: the reason and the address
    TCalls calls;
  } cases[] = {
      {true, &TFakeSockets::FailSocket, "Init Sock Error", "Too many open files", {{"Socket", ""}}},
      {true,
       &TFakeSockets::FailSetBroadcast,
       "Set Sock Option Error",
       "Permission denied",
       {{"Socket", ""}, {"SetBroadcast", ""}, {"Close", "Set Sock Option Error"}}},
      {true,
       &TFakeSockets::FailBind,
       "Bind Sock Error",
       "Address already in use (0.0.0.0)",
       {{"Socket", ""}, {"SetBroadcast", ""}, {"Bind", ""}, {"Close", "Bind Sock Error"}}},
      {false,
       &TFakeSockets::FailSocket,
       "Init Sock Error",
       "Too many open files",
       {{"Socket", ""}}},
      {false,
       &TFakeSockets::FailSetBroadcast,
       "Set Socket Option Error",
       "Permission denied",
       {{"Socket", ""}, {"SetBroadcast", ""}, {"Close", ""}}},
      {false,
       &TFakeSockets::FailBind,
       "Bind Socket Error",
       "Address already in use (0.0.0.0:1500)",
       {{"Socket", ""}, {"SetBroadcast", ""}, {"Bind", ""}, {"Close", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TFakeEnv fake;
    (*fake.Sockets.*c.fail)();
    fake.Sockets->QueueDatagram(MakeDatagram(1, 1472));
    // An earlier worker's message, which construction clears before the thread starts.
    SetSockError("Bind Socket Error");
    const auto worker = StartWorker(c.transmit, fake.Env);
    // Set-up runs on the worker's thread, so its message and calls are complete only once the
    // worker has finished.
    ASSERT_TRUE(WaitUntil([&] { return worker->Finished(); }));
    EXPECT_EQ(GetSockError(), c.message);
    EXPECT_EQ(worker->Failure().Text, c.message);
    EXPECT_EQ(worker->Failure().Detail, c.detail);
    EXPECT_EQ(GetSockFailure().Detail, c.detail);
    // A later worker's start clears the process-wide text, never this worker's own.
    TFakeEnv other;
    const auto next = StartWorker(c.transmit, other.Env);
    next->RequestStop();
    EXPECT_EQ(GetSockError(), "");
    EXPECT_EQ(worker->Failure().Text, c.message);
    ASSERT_TRUE(WaitUntil([&] { return next->Finished(); }));
    EXPECT_EQ(fake.SetUpCalls(), c.calls);
    EXPECT_EQ(fake.Sockets->SendCount(), 0u);
    EXPECT_EQ(fake.Sockets->WaitingDatagrams(), 1u);
  }
}

// 8 MiB of queue lets a receiver ride out a scheduling gap at full line rate without drops.
TEST(TxRxSockTest, TheReceiverAsksForItsReceiveQueueOnItsSocketBeforeItBinds) {
  // The receive-buffer request must come after Socket and before Bind, so that the queue has its
  // size before datagrams can arrive. The transmitter makes no such request and instead connects
  // after binding.
  for (const bool transmit : {false, true}) {
    SCOPED_TRACE(transmit ? "transmitter" : "receiver");
    TFakeEnv fake;
    const auto worker = StartWorker(transmit, fake.Env);
    // Holds the stop back until the bind has been recorded. The transmitter's Connect still
    // appears if the stop overtakes it, since a stop does not cut set-up short.
    ASSERT_TRUE(WaitUntil([&] { return !fake.Sockets->Bound().empty(); }));
    worker->RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return worker->Finished(); }));
    const std::vector<test::TSocketCall> calls = fake.Sockets->Calls();
    std::vector<std::string> names;
    for (const auto& call : calls) {
      names.push_back(call.Name);
      // One descriptor throughout: a buffer request made on another socket would leave the bound
      // one unchanged, though the call names would look right.
      EXPECT_EQ(call.Fd, calls.front().Fd) << call.Name;
    }
    if (transmit) {
      EXPECT_EQ(fake.Sockets->ReceiveBufferRequests(), std::vector<int>{});
      EXPECT_EQ(names,
                (std::vector<std::string>{"Socket", "SetBroadcast", "Bind", "Connect", "Close"}));
    } else {
      EXPECT_EQ(fake.Sockets->ReceiveBufferRequests(), std::vector<int>{8 * 1024 * 1024});
      EXPECT_EQ(names, (std::vector<std::string>{"Socket", "SetBroadcast", "SetReceiveBuffer",
                                                 "Bind", "Close"}));
    }
  }
}

// With no interval ever completed, the reports hold their starting values: rate 0, interval 0 and
// a loss of 100 percent rather than 0. Stopping a finished worker, even twice, must leave them
// alone.
TEST(TxRxSockTest, AWorkerWhoseSetUpFailedKeepsItsFirstFigures) {
  TFakeEnv txFake;
  txFake.Sockets->FailBind();
  const auto tx =
      TTxSock::Create({.FrameSize = 1518, .PacketRate = 1000, .DestAddr = "127.0.0.1"}, txFake.Env);
  TFakeEnv rxFake;
  rxFake.Sockets->FailBind();
  const auto rx = TRxSock::Create({.Transmit = false}, rxFake.Env);
  ASSERT_TRUE(WaitUntil([&] { return tx->Finished() && rx->Finished(); }));
  EXPECT_EQ(tx->GetRate(), 0.0);
  EXPECT_EQ(rx->GetRate(), 0.0);
  EXPECT_EQ(rx->GetLoss(), 100.0);
  EXPECT_EQ(rx->Report().Interval, 0u);
  tx->RequestStop();
  rx->RequestStop();
  rx->RequestStop();
  EXPECT_EQ(rx->GetLoss(), 100.0);
}

// As std::thread does when the system has no thread to give (EAGAIN under a process limit).
void RefuseThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Create must not let the exception out: it returns a worker that is already finished and carries
// "Thread Start Error". No socket call is recorded, because set-up belongs to the thread that
// never ran. The stale text set beforehand shows that it is replaced.
TEST(TxRxSockTest, AThreadTheSystemRefusesIsASetUpFailure) {
  for (const bool transmit : {true, false}) {
    SCOPED_TRACE(transmit ? "tx" : "rx");
    TFakeEnv fake;
    fake.Env.StartThread = RefuseThread;
    SetSockError("Bind Socket Error");
    const auto worker = StartWorker(transmit, fake.Env);
    // Finished on return: nothing will ever run, so no front end may wait for it.
    EXPECT_TRUE(worker->Finished());
    EXPECT_EQ(GetSockError(), "Thread Start Error");
    EXPECT_EQ(fake.SetUpCalls(), TCalls{});
    worker->RequestStop();
    EXPECT_TRUE(worker->Finished());
  }
  // The text is process-wide and would otherwise reach whichever test runs next.
  ClearSockError();
}

// A stop is looked at only after set-up, so set-up runs to its end, a bind failure is still
// reported, and the socket is closed. No pass follows: nothing is sent and the queued datagram
// stays where it is.
TEST(TxRxSockTest, AStopDuringSetUpLetsItFinishThenEndsWithoutAPass) {
  const struct {
    bool transmit;
    bool failBind;
    const char* message;
  } cases[] = {
      {true, false, ""},
      {false, false, ""},
      {true, true, "Bind Sock Error"},
      {false, true, "Bind Socket Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.transmit ? "tx" : "rx") << " " << c.message);
    TFakeEnv fake;
    if (c.failBind) fake.Sockets->FailBind();
    fake.Sockets->QueueDatagram(MakeDatagram(1, 1472));
    std::promise<void> gate;
    // Holds the worker inside its Socket call until the gate opens. The stop is requested before
    // that, so it is sure to arrive before set-up ends. The shared future lets the lambda be
    // copied.
    fake.Sockets->SetBeforeSocket([opened = gate.get_future().share()] { opened.wait(); });
    const auto worker = StartWorker(c.transmit, fake.Env);
    worker->RequestStop();
    gate.set_value();
    ASSERT_TRUE(WaitUntil([&] { return worker->Finished(); }));
    EXPECT_EQ(GetSockError(), c.message);
    const TCalls calls = fake.SetUpCalls();
    // A transmitter that bound fixes its peer, the destination.
    const bool connects = c.transmit && !c.failBind;
    // Socket, SetBroadcast, Bind, Connect and Close make five; without Connect, for a receiver or
    // after a failed bind, four remain.
    ASSERT_EQ(calls.size(), connects ? 5u : 4u);
    EXPECT_EQ(calls[2].first, "Bind");
    if (connects) {
      EXPECT_EQ(calls[3].first, "Connect");
    }
    EXPECT_EQ(calls.back().first, "Close");
    EXPECT_EQ(fake.Sockets->SendCount(), 0u);
    EXPECT_EQ(fake.Sockets->WaitingDatagrams(), 1u);
  }
}

TEST(TxRxSockTest, TransmitWorkerRunsItsSettings) {
  TFakeEnv fake;
  SetSockError("Bind Sock Error");
  const auto tx = TTxSock::Create({.FrameSize = 54,
                                   .PacketRate = 0,
                                   .RefreshTime = 2,
                                   .LocalAddr = "010.0.0.1",
                                   .DestAddr = "127.0.0.1"},
                                  fake.Env);
  // Read right after Create, without waiting, because the text is cleared during construction and
  // not by the thread.
  EXPECT_EQ(GetSockError(), "");
  // The first send shows that the run has begun at the clock's 7000. Moving the clock earlier
  // could let the run start at the later reading, and the interval would not come out as 2001 ms.
  ASSERT_TRUE(WaitUntil([&] { return fake.Sockets->SendCount() > 0; }));
  fake.Clock->Set(7000 + 2000);
  ASSERT_TRUE(WaitUntil([&] { return fake.Sockets->SendCount() > 1000; }));
  EXPECT_EQ(tx->Report().Interval, 0u);
  // The refresh time of 2 is in seconds: 2000 ms leaves the interval open, and 2001 ms ends it.
  fake.Clock->Set(7000 + 2001);
  ASSERT_TRUE(WaitUntil([&] { return tx->Report().Interval > 0; }));
  tx->RequestStop();
  ASSERT_TRUE(WaitUntil([&] { return tx->Finished(); }));
  tx->RequestStop();

  const TIntervalReport r = tx->Report();
  EXPECT_EQ(r.Ms, 2001u);
  EXPECT_GT(r.Datagrams, 0u);
  // The rate counts the whole 54-byte frame, not the 8 bytes of payload handed to the socket.
  EXPECT_DOUBLE_EQ(r.Rate, r.Datagrams * 54.0 * 8 / 2001000.0);
  EXPECT_EQ(tx->GetRate(), r.Rate);
  const auto last = fake.Sockets->LastSend();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Bytes.size(), 8u);
  EXPECT_EQ(last->LengthField(), 8);
  EXPECT_EQ(AddressAndPort(last->To), "127.0.0.1:1500");
  EXPECT_EQ(AddressAndPort(fake.Sockets->Bound().at(0)), "10.0.0.1:0");
  EXPECT_EQ(fake.SetUpCalls().back().first, "Close");
  EXPECT_EQ(GetSockError(), "");
}

TEST(TxRxSockTest, ReceiveWorkerRunsItsSettings) {
  TFakeEnv fake;
  SetSockError("Bind Socket Error");
  const auto rx = TRxSock::Create({.Transmit = false, .LocalAddr = "010.0.0.1"}, fake.Env);
  EXPECT_EQ(GetSockError(), "");
  // Number 3 is missing: 3 datagrams arrived of the 4 that the highest number implies, which gives
  // the 25 percent loss checked below.
  for (const std::uint32_t sequence : {1u, 2u, 4u}) {
    fake.Sockets->QueueDatagram(MakeDatagram(sequence, 1472));
  }
  // The queue must be empty before the clock moves, so that all three datagrams fall in the
  // interval that 1001 ms ends.
  ASSERT_TRUE(WaitUntil([&] { return fake.Sockets->WaitingDatagrams() == 0; }));
  fake.Clock->Set(7000 + 1001);
  ASSERT_TRUE(WaitUntil([&] { return rx->Report().Interval > 0; }));
  rx->RequestStop();
  rx->RequestStop();
  ASSERT_TRUE(WaitUntil([&] { return rx->Finished(); }));
  // Stop requests may be repeated, both while the worker is ending and after it has finished.
  rx->RequestStop();

  const TIntervalReport r = rx->Report();
  EXPECT_EQ(test::CountsOf(r), (test::TCounts{1u, 1001u, 3u}));
  EXPECT_DOUBLE_EQ(rx->GetRate(), 3 * 1518.0 * 8 / 1001000.0);
  EXPECT_DOUBLE_EQ(rx->GetLoss(), 25.0);
  EXPECT_EQ(AddressAndPort(fake.Sockets->Bound().at(0)), "10.0.0.1:1500");
  EXPECT_EQ(fake.SetUpCalls().back().first, "Close");
  EXPECT_EQ(GetSockError(), "");
}

}  // namespace
}  // namespace quillmere
