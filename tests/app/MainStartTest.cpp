// SPDX-License-Identifier: MIT
// Runs of the real window on the workers' fake environment (FakeEnv.h): what Start, Stop, the
// ticks and activation do, with no socket, no root and no real time for the workers.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "FakeEnv.h"
#include "SockError.h"
#include "WaitUntil.h"
#include "Window.h"

namespace quillmere::test {
namespace {

struct TFakeWindow {
  // Waits until the worker has read the clock n more times: its set-up, then one per pass.
  bool Passes(std::uint64_t n) {
    const std::uint64_t reads = Fake.Clock->Reads();
    return WaitUntil([&] { return Fake.Clock->Reads() >= reads + n; });
  }

  TFakeWorkerEnv Fake;
  TWindow W{Fake.Env};
};

TEST(MainStart, BothAddressFieldsEmptyStartAReceiveRunOnEveryAddress) {
  TFakeWindow f;
  f.W.SelectMode("Rx");
  f.W.Form.BtnStartClick();
  f.W.ExpectState(true);
  ASSERT_NE(f.W.Form.GetRxThread(), nullptr);
  EXPECT_EQ(f.W.Form.GetTxThread(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !f.Fake.Sockets->Bound().empty(); }));
  EXPECT_EQ(AddressAndPort(f.Fake.Sockets->Bound().front()), "0.0.0.0:1500");
  f.W.Form.BtnStopClick();
  f.W.ExpectState(false);
  EXPECT_TRUE(WaitUntil([&] { return f.W.Form.GetRxThread()->Finished(); }));
  EXPECT_EQ(GetSockError(), "");
}

TEST(MainStart, StartKeepsTheLastTextsUntilTheFirstTickAndStopKeepsTheTime) {
  TFakeWindow f;
  TWindow& w = f.W;
  w.StartRun("Rx", "127.0.0.1");
  w.Form.TmShowTimer();
  w.Form.TmShowTimer();
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:02");
  w.Form.BtnStopClick();
  EXPECT_EQ(w.StatusText(), "");
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:02");
  w.Edit("LocalIP")->setText("127.0.0.256");
  w.Form.BtnStartClick();
  EXPECT_EQ(w.StatusText(), "Local IP Address Error");
  w.Edit("LocalIP")->setText("127.0.0.1");
  w.Form.BtnStartClick();
  w.ExpectState(true);
  EXPECT_EQ(w.StatusText(), "Local IP Address Error");
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:02");
  EXPECT_EQ(w.Form.GetElapsedSeconds(), 0);
  w.Form.TmShowTimer();
  EXPECT_EQ(w.StatusText(), "0.0000 Mb/s   100.00 %  Error");
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:01");
  w.Form.BtnStopClick();
}

// Also run under a real de_DE.UTF-8 (app_window_comma): the first figures of a receive run.
TEST(MainStart, TheStatusLineCarriesTheLocalesSeparator) {
  const bool comma = std::string(std::localeconv()->decimal_point) == ",";
  if (comma != (QLocale::system().decimalPoint() == ","))
    GTEST_SKIP() << "Qt's locale and the C library's disagree (the locale is not installed)";
  TFakeWindow f;
  f.W.StartRun("Rx", "127.0.0.1");
  f.W.Form.TmShowTimer();
  EXPECT_EQ(f.W.StatusText(),
            comma ? "0,0000 Mb/s   100,00 %  Error" : "0.0000 Mb/s   100.00 %  Error");
  f.W.Form.BtnStopClick();
}

TEST(MainStart, ElapsedTimeStepsByTheRefreshTimeAndWrapsAfter100Minutes) {
  TFakeWindow f;
  TWindow& w = f.W;
  w.Spin("RefreshTime")->setText("5");
  w.StartRun("Rx", "127.0.0.1");
  EXPECT_EQ(w.TmShow()->interval(), 5000);
  for (const char* text : {"00:05", "00:10", "00:15", "00:20"}) {
    w.Form.TmShowTimer();
    EXPECT_EQ(w.Label("LabelTime")->text(), text);
  }
  while (w.Form.GetElapsedSeconds() < 5995) w.Form.TmShowTimer();
  EXPECT_EQ(w.Label("LabelTime")->text(), "99:55");
  w.Form.TmShowTimer();
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:00");
  w.Form.TmShowTimer();
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:05");
  w.Form.BtnStopClick();
}

TEST(MainStart, ReplacedWorkerIsReclaimedAndTheEndedOneKeepsItsLastFigure) {
  TFakeWindow f;
  TWindow& w = f.W;
  w.Spin("PacketRate")->setText("100");
  w.StartRun("Tx", "");
  const std::weak_ptr<TTxSock> first = w.Form.GetTxThread();
  w.Form.BtnStopClick();
  w.Form.BtnStartClick();
  ASSERT_NE(w.Form.GetTxThread(), first.lock());
  EXPECT_TRUE(WaitUntil([&] { return first.expired(); }));
  const std::shared_ptr<TTxSock>& second = w.Form.GetTxThread();
  ASSERT_TRUE(f.Passes(2));
  // 100 datagrams are due by 1000 ms; the interval ends at the first pass after it.
  f.Fake.Clock->Advance(1000);
  ASSERT_TRUE(WaitUntil([&] { return f.Fake.Sockets->SendCount() == 100; }));
  f.Fake.Clock->Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return second->Report().Interval == 1; }));
  const double published = second->GetRate();
  w.Form.TmShowTimer();
  const QString shown = w.StatusText();
  w.Form.BtnStopClick();
  EXPECT_TRUE(WaitUntil([&] { return second->Finished(); }));
  EXPECT_EQ(second->GetRate(), published);
  EXPECT_EQ(shown, "1.2132 Mb/s");  // 100 frames of 1518 bytes in 1001 ms
  w.Form.BtnStopClick();            // asks the ended worker again: nothing more happens
  EXPECT_EQ(second->GetRate(), published);
}

TEST(MainStart, ClosingDuringARunAsksBothWorkersToStop) {
  TFakeWindow f;
  TWindow& w = f.W;
  w.StartRun("Tx", "");
  w.Form.BtnStopClick();
  w.StartRun("Rx", "127.0.0.1");
  ASSERT_NE(w.Form.GetTxThread(), nullptr);
  ASSERT_NE(w.Form.GetRxThread(), nullptr);
  w.Form.close();
  EXPECT_FALSE(w.Form.isVisible());
  EXPECT_TRUE(WaitUntil([&] { return w.Form.GetTxThread()->Finished(); }));
  EXPECT_TRUE(WaitUntil([&] { return w.Form.GetRxThread()->Finished(); }));
}

// Typed values stay as typed until the focus leaves; Start itself must limit them, since Enter
// or a programmatic click starts a run without the focus leaving the field.
TEST(MainStart, StartLimitsTypedValuesToTheirRangesBeforeTheTransmitterGetsThem) {
  const struct {
    const char* Size;
    const char* Rate;
    const char* SizeShown;
    const char* RateShown;
    std::int32_t Payload;
    std::uint32_t AdvanceMs;
    std::uint64_t Sends;  // due after AdvanceMs at the limited rate
  } cases[] = {
      {"99999", "99999", "1518", "10000", 1472, 1, 10},
      {"3", "20", "54", "20", 8, 50, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    TFakeWindow f;
    f.W.Spin("PacketSize")->setText(c.Size);
    f.W.Spin("PacketRate")->setText(c.Rate);
    f.W.StartRun("Tx", "");
    EXPECT_EQ(f.W.StatusText(), "");
    EXPECT_EQ(f.W.Spin("PacketSize")->text(), c.SizeShown);
    EXPECT_EQ(f.W.Spin("PacketRate")->text(), c.RateShown);
    ASSERT_NE(f.W.Form.GetTxThread(), nullptr);
    ASSERT_TRUE(f.Passes(2));
    f.Fake.Clock->Advance(c.AdvanceMs);
    ASSERT_TRUE(WaitUntil([&] { return f.Fake.Sockets->SendCount() >= c.Sends; }));
    ASSERT_TRUE(f.Passes(100));
    EXPECT_EQ(f.Fake.Sockets->SendCount(), c.Sends);
    ASSERT_TRUE(f.Fake.Sockets->LastSend());
    EXPECT_EQ(f.Fake.Sockets->LastSend()->LengthField(), c.Payload);
    f.W.Form.BtnStopClick();
  }
}

TEST(MainStart, StartLimitsTheRefreshTimeBeforeTheReceiverGetsIt) {
  const struct {
    const char* Typed;
    const char* Shown;
    std::uint32_t IntervalMs;
  } cases[] = {{"99", "60", 60000}, {"0", "1", 1000}, {"-7", "1", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed);
    TFakeWindow f;
    f.W.Spin("RefreshTime")->setText(c.Typed);
    f.W.StartRun("Rx", "");
    EXPECT_EQ(f.W.StatusText(), "");
    EXPECT_EQ(f.W.Spin("RefreshTime")->text(), c.Shown);
    EXPECT_EQ(f.W.TmShow()->interval(), static_cast<int>(c.IntervalMs));
    const std::shared_ptr<TRxSock>& rx = f.W.Form.GetRxThread();
    ASSERT_NE(rx, nullptr);
    ASSERT_TRUE(f.Passes(2));
    // An interval ends once more than the refresh time has passed.
    f.Fake.Clock->Advance(c.IntervalMs);
    ASSERT_TRUE(f.Passes(100));
    EXPECT_EQ(rx->Report().Interval, 0u);
    f.Fake.Clock->Advance(1);
    EXPECT_TRUE(WaitUntil([&] { return rx->Report().Interval == 1; }));
    f.W.Form.BtnStopClick();
  }
}

// Setting a running QTimer's interval restarts it, which would put the next tick off.
TEST(MainStart, ActivationDuringARunKeepsTheTimerRunningOnItsCourse) {
  TFakeWindow f;
  f.W.Spin("RefreshTime")->setText("5");
  f.W.StartRun("Rx", "");
  ASSERT_TRUE(f.W.TmShow()->isActive());
  QTest::qWait(300);
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&f.W.Form, &activate);
  // Unrestarted it has at most 4700 ms left; restarted, all but the few microseconds since.
  EXPECT_LE(f.W.TmShow()->remainingTime(), 4800);
  EXPECT_TRUE(f.W.TmShow()->isActive());
  f.W.Form.BtnStopClick();
}

// The ticks come at whole intervals from Start: a coarse timer's first tick came 49 ms early or
// late at refresh 1. A loaded machine makes every tick late by its wake-up delay, so each tick
// is held against a precise timer of the same interval started with it: both wake together.
TEST(MainStart, TmShowTicksAtWholeIntervalsFromStart) {
  // What can part the two beyond that: the UI thread losing the CPU between the two timers'
  // slots, each a few microseconds. 0-8 ms late seen beside two busy loops on two cores.
  constexpr qint64 ApartMs = 20;
  TFakeWindow f;
  EXPECT_EQ(f.W.TmShow()->timerType(), Qt::PreciseTimer);
  QTimer reference;
  reference.setTimerType(Qt::PreciseTimer);
  reference.setInterval(1000);
  std::vector<qint64> ticks, referenceTicks;
  QElapsedTimer sinceStart;
  // A blocking event loop, as the program runs: polling would add its own sleeps to the ticks.
  QEventLoop loop;
  const QMetaObject::Connection tick = QObject::connect(
      f.W.TmShow(), &QTimer::timeout, [&] { ticks.push_back(sinceStart.elapsed()); });
  QObject::connect(&reference, &QTimer::timeout, [&] {
    referenceTicks.push_back(sinceStart.elapsed());
    if (referenceTicks.size() == 3) loop.quit();
  });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  f.W.SelectMode("Rx");
  sinceStart.start();
  f.W.Form.BtnStartClick();
  reference.start();
  loop.exec();
  QObject::disconnect(tick);
  f.W.Form.BtnStopClick();
  std::cout << "ticks after Start (ms), TmShow / reference:";
  for (std::size_t k = 0; k < ticks.size() && k < referenceTicks.size(); ++k) {
    std::cout << ' ' << ticks[k] << '/' << referenceTicks[k];
  }
  std::cout << '\n';
  ASSERT_GE(ticks.size(), 3u);
  ASSERT_EQ(referenceTicks.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_GE(ticks[k], static_cast<qint64>(k + 1) * 1000 - 1) << "tick " << k + 1;
    EXPECT_LE(std::abs(ticks[k] - referenceTicks[k]), ApartMs) << "tick " << k + 1;
  }
}

// As std::thread does when the system has no thread to give (EAGAIN under a process limit).
void RefuseThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(MainStart, AThreadTheSystemRefusesEndsTheRunAtTheFirstTick) {
  for (const char* mode : {"Tx", "Rx"}) {
    SCOPED_TRACE(mode);
    TFakeWorkerEnv fake;
    fake.Env.StartThread = RefuseThread;
    TWindow w(fake.Env);
    w.StartRun(mode, "127.0.0.1");
    // Start itself carries on as for any worker; the tick shows the message, as for a bind.
    w.ExpectState(true);
    EXPECT_EQ(w.StatusText(), "");
    w.Form.TmShowTimer();
    EXPECT_EQ(w.StatusText(), "Thread Start Error");
    w.ExpectState(false);
    EXPECT_TRUE(fake.Sockets->Calls().empty());
  }
  ClearSockError();
}

}  // namespace
}  // namespace quillmere::test
