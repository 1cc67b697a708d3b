// SPDX-License-Identifier: MIT
// Test runs of the real window over real workers on loopback: what only real sockets and real
// time show. This program runs in a network namespace of its own (WindowTestMain.cpp), so the
// test port is never anyone else's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QSignalSpy>

#include "SockError.h"
#include "TxRxSock.h"
#include "WaitUntil.h"
#include "Window.h"

namespace quillmere::test {
namespace {

// A transmitter on loopback that feeds a receive run, stopped when the test ends.
class TFeeder {
 public:
  explicit TFeeder(std::int32_t packetRate)
      : FWorker(TTxSock::Create(
            {.FrameSize = 1518, .PacketRate = packetRate, .DestAddr = "127.0.0.1"})) {}
  ~TFeeder() { FWorker->RequestStop(); }

 private:
  std::shared_ptr<TTxSock> FWorker;
};

// Waits for the next real tick of TmShow; false if none came within two intervals.
bool NextTick(TWindow& w) {
  QSignalSpy ticks(w.TmShow(), &QTimer::timeout);
  return ticks.wait(2 * w.TmShow()->interval() + 500);
}

// 1000 frames of 1518 bytes a second. An interval whose end comes LateMs late (its worker off
// the CPU on a loaded machine) shows 1000 / (1000 + LateMs) of that, the next one up to
// (1000 + LateMs) / 1000 of it as the late datagrams catch up.
constexpr double FullRate = 12.144;
constexpr double LateMs = 150;

::testing::AssertionResult NearFullRate(double rate) {
  if (rate >= FullRate * 1000 / (1000 + LateMs) && rate <= FullRate * (1000 + LateMs) / 1000) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << rate << " Mb/s is not 12.144 Mb/s within a late tick";
}

const QRegularExpression RxLine(R"(^(\d+\.\d{4}) Mb/s   (\d+\.\d{2}) %  Error$)");

TEST(MainRun, TransmitRunShowsItsRate) {
  TWindow w;
  w.Spin("PacketRate")->setText("1000");
  w.StartRun("Tx", "");
  w.ExpectState(true);
  ASSERT_NE(w.Form.GetTxThread(), nullptr);
  // Before the worker's first interval ends the rate is still 0.
  w.Form.TmShowTimer();
  EXPECT_EQ(w.StatusText(), "0.0000 Mb/s");
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:01");
  ASSERT_TRUE(NextTick(w));
  ASSERT_TRUE(NextTick(w));
  const QStringList parts = w.StatusText().split(' ');
  ASSERT_EQ(parts.size(), 2) << w.StatusText().toStdString();
  EXPECT_EQ(parts[1], "Mb/s");
  EXPECT_TRUE(NearFullRate(parts[0].toDouble())) << w.StatusText().toStdString();
  EXPECT_EQ(w.Label("LabelTime")->text(), "00:03");
  w.Form.BtnStopClick();
}

TEST(MainRun, ReceiveRunShowsRateAndLoss) {
  TWindow w;
  w.StartRun("Rx", "127.0.0.1");
  ASSERT_NE(w.Form.GetRxThread(), nullptr);
  w.Form.TmShowTimer();
  EXPECT_EQ(w.StatusText(), "0.0000 Mb/s   100.00 %  Error");
  TFeeder feeder(1000);
  // The first interval may have begun before the feeder: look at the next full ones.
  double rate = 0, loss = 100;
  for (int tick = 0; tick < 5 && !NearFullRate(rate); ++tick) {
    ASSERT_TRUE(NextTick(w));
    const QRegularExpressionMatch line = RxLine.match(w.StatusText());
    ASSERT_TRUE(line.hasMatch()) << w.StatusText().toStdString();
    rate = line.captured(1).toDouble();
    loss = line.captured(2).toDouble();
  }
  EXPECT_TRUE(NearFullRate(rate));
  EXPECT_LT(loss, 1.0);
  w.Form.BtnStopClick();
  EXPECT_EQ(w.StatusText(), "");
}

TEST(MainRun, ReceiverThatCannotBindEndsTheRunAtTheFirstTick) {
  const int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(1500);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The receiver of an earlier test may still be in its last pass, holding the port.
  ASSERT_TRUE(WaitUntil(
      [&] { return bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }));
  TWindow w;
  w.Label("LabelTime")->setText("07:07");
  w.StartRun("Rx", "127.0.0.1");
  w.ExpectState(true);
  EXPECT_TRUE(NextTick(w));
  EXPECT_EQ(w.StatusText(), "Bind Socket Error");
  EXPECT_EQ(w.Label("LabelTime")->text(), "07:07");
  w.ExpectState(false);
  close(taken);
  // The next Start clears the error and runs.
  w.Form.BtnStartClick();
  EXPECT_EQ(GetSockError(), "");
  w.Form.TmShowTimer();
  EXPECT_EQ(w.StatusText(), "0.0000 Mb/s   100.00 %  Error");
  w.Form.BtnStopClick();
}

TEST(MainRunDeathTest, ClosingDuringARunEndsTheProgramCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          // No TWindow: it would wait for the worker.
          TMainForm form;
          form.show();
          form.findChild<QLineEdit*>("DestIP")->setText("127.0.0.1");
          form.BtnStartClick();
          QTimer::singleShot(100, &form, &QWidget::close);
          QApplication::exec();
        }
        // As main() does: leave while the worker may still be in its last pass.
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MainRun, CaptionCarriesTheVersion) {
  TWindow w;
  EXPECT_EQ(w.Form.windowTitle(), "Quillmere Version 2.0.0.2");
}

}  // namespace
}  // namespace quillmere::test
