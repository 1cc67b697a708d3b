// SPDX-License-Identifier: MIT
// What a receive run costs the UI thread: events and CPU time per tick of the display, against
// the same time idle (the first frame's cost is FirstFrameTest's).
#include <time.h>

#include <QEventLoop>
#include <iostream>

#include "TxRxSock.h"
#include "Window.h"

namespace quillmere::test {
namespace {

// Counts every event that the UI thread delivers, to any object.
class TEventCount : public QObject {
 public:
  TEventCount() { QCoreApplication::instance()->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent*) override {
    ++Events;
    return false;
  }
  int Events = 0;
};

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct TLoad {
  int Ticks = 0;
  int Events = 0;
  double CpuMs = 0;
  QString LastStatus;  // the status line after the last tick
};

// Runs the event loop as the program does, for 5.5 s (five ticks, the last with half a second to
// spare), counting what the UI thread did.
TLoad Measure(TWindow& w, bool run) {
  TLoad load;
  const QMetaObject::Connection tick = QObject::connect(w.TmShow(), &QTimer::timeout, [&] {
    ++load.Ticks;
    load.LastStatus = w.StatusText();
  });
  // Start and Stop themselves (every control changes state) are not the run's load.
  if (run) w.Form.BtnStartClick();
  QEventLoop loop;
  const double cpuBefore = ThreadCpuMs();
  {
    TEventCount count;
    QTimer::singleShot(5500, &loop, &QEventLoop::quit);
    loop.exec();
    load.Events = count.Events;
  }
  load.CpuMs = ThreadCpuMs() - cpuBefore;
  if (run) w.Form.BtnStopClick();
  QObject::disconnect(tick);
  return load;
}

TEST(MainLoad, AReceiveRunAddsOneTickPerIntervalToTheUiThread) {
  TWindow w;
  w.SelectMode("Rx");
  w.Edit("LocalIP")->setText("127.0.0.1");
  const auto feeder =
      TTxSock::Create({.FrameSize = 1518, .PacketRate = 1000, .DestAddr = "127.0.0.1"});
  QTest::qWait(200);  // let the window settle before counting
  const TLoad idle = Measure(w, false);
  const TLoad run = Measure(w, true);
  feeder->RequestStop();
  std::cout << "5.5 s idle: " << idle.Events << " events, " << idle.CpuMs
            << " ms UI-thread CPU; 5.5 s receive run at 1000 datagrams/s: " << run.Ticks
            << " ticks, " << run.Events << " events, " << run.CpuMs << " ms UI-thread CPU\n";
  EXPECT_EQ(run.Ticks, 5);
  // Each tick sets two texts and repaints them: a handful of events, nothing per datagram.
  EXPECT_LE(run.Events, idle.Events + 5 * 20);
  EXPECT_LT(run.CpuMs, 100.0);
  EXPECT_NE(run.LastStatus.indexOf(" Mb/s   "), -1) << run.LastStatus.toStdString();
}

}  // namespace
}  // namespace quillmere::test
