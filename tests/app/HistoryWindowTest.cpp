// SPDX-License-Identifier: MIT
// The History window: opening it, following a worker on the engine's fakes, export, speed.
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGraphicsTextItem>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QValueAxis>
#include <algorithm>
#include <iostream>

#include "FakeEnv.h"
#include "HistoryFeed.h"
#include "HistoryForm.h"
#include "TxRxSock.h"
#include "Window.h"

namespace quillmere::test {
namespace {

// Datagrams `first` to `last` (none where last < first) reach a receive worker on the fakes, all
// but `lost`; then its interval ends after 1001 ms.
void EndInterval(TFakeWorkerEnv& fake, const TRxSock& worker, std::uint32_t first,
                 std::uint32_t last, std::uint32_t lost = 0) {
  for (std::uint32_t sequence = first; sequence <= last; ++sequence) {
    if (sequence != lost) fake.Sockets->QueueDatagram(MakeDatagram(sequence, 1472));
  }
  ASSERT_TRUE(WaitUntil([&] { return fake.Sockets->WaitingDatagrams() == 0; }));
  // A worker that has read its clock again is past its set-up, even in an interval that
  // receives nothing: the time advanced below falls inside its interval.
  const std::uint64_t reads = fake.Clock->Reads();
  ASSERT_TRUE(WaitUntil([&] { return fake.Clock->Reads() >= reads + 2; }));
  const std::uint64_t before = worker.Report().Interval;
  fake.Clock->Advance(1001);
  ASSERT_TRUE(WaitUntil([&] { return worker.Report().Interval == before + 1; }));
}

// A receive worker of its own on the fakes, whose intervals the test ends one at a time.
class TFakeReceiver {
 public:
  ~TFakeReceiver() {
    FWorker->RequestStop();
    EXPECT_TRUE(WaitUntil([&] { return FWorker->Finished(); }));
  }

  void Interval(std::uint32_t first, std::uint32_t last, std::uint32_t lost = 0) {
    EndInterval(FFake, *FWorker, first, last, lost);
  }

  THistoryFeed::TReportSource Source() const {
    return [worker = FWorker] { return worker->Report(); };
  }

 private:
  TFakeWorkerEnv FFake;
  std::shared_ptr<TRxSock> FWorker = TRxSock::Create({.Transmit = false}, FFake.Env);
};

// A History window of its own over a feed that the test drives.
struct THistoryView {
  THistoryView() {
    Form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Form));
  }
  QChartView* View() { return Form.findChild<QChartView*>("HistoryChart"); }
  QLineSeries* Series(int i) { return static_cast<QLineSeries*>(View()->chart()->series().at(i)); }

  THistoryFeed Feed;
  THistoryForm Form{Feed, nullptr};
};

TEST(HistoryWindow, OpensFromTheStatusLineAndWithCtrlH) {
  TWindow w;
  // Made only when first wanted, so the main window's start costs nothing more.
  EXPECT_EQ(w.Form.GetHistory(), nullptr);
  const QRect mainGeometry = w.Form.geometry();
  QTest::mouseDClick(w.Label("Status"), Qt::LeftButton);
  THistoryForm* history = w.Form.GetHistory();
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(history->isVisible());
  EXPECT_TRUE(history->isWindow());
  EXPECT_EQ(history->windowTitle(), "History");
  EXPECT_EQ(w.Form.geometry(), mainGeometry);
  // The corners of the status line belong to it too.
  history->close();
  QTest::mouseDClick(w.Label("LabelTime"), Qt::LeftButton);
  EXPECT_TRUE(history->isVisible());
  history->close();

  w.Form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.Form));
  for (const char* focus : {"LocalIP", "PacketSize", "BtnStart"}) {
    SCOPED_TRACE(focus);
    QWidget* field = w.Find(focus);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(w.Form.GetHistory(), history);
    history->close();
    w.Form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.Form));
  }
  // Ctrl+H leaves a field's text alone.
  EXPECT_EQ(w.Edit("LocalIP")->text(), "");
  EXPECT_EQ(w.Spin("PacketSize")->text(), "1518");
}

TEST(HistoryWindowDeathTest, ClosingTheMainWindowEndsTheProgramWithTheHistoryOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TMainForm form;
        form.show();
        form.ShowHistory();
        QTimer::singleShot(100, &form, &QWidget::close);
        // A History window that kept the program alive would reach this.
        QTimer::singleShot(5000, [] { std::_Exit(3); });
        std::exit(QApplication::exec());
      },
      testing::ExitedWithCode(0), "");
}

TEST(HistoryWindow, AWindowRunAddsEachIntervalOnceAndTheNextStartClearsIt) {
  TFakeWorkerEnv fake;
  TWindow w{fake.Env};
  w.Form.ShowHistory();
  w.StartRun("Rx", "127.0.0.1");
  const std::shared_ptr<TRxSock> rx = w.Form.GetRxThread();
  ASSERT_NE(rx, nullptr);
  const THistoryFeed& feed = w.Form.GetHistoryFeed();
  const std::vector<THistoryPoint>& points = feed.History().Points();
  // The window's own looks find each interval, on the UI thread...
  for (std::uint32_t interval = 1; interval <= 2; ++interval) {
    EndInterval(fake, *rx, 10 * interval - 9, 10 * interval);
    EXPECT_TRUE(QTest::qWaitFor([&] { return points.size() == interval; }, 3000));
  }
  QTest::qWait(200);
  EXPECT_EQ(points.size(), 2u);
  // ...and Stop the one that ended last.
  EndInterval(fake, *rx, 21, 30, 25);
  w.Form.BtnStopClick();
  ASSERT_EQ(points.size(), 3u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].Interval, i + 1);
    EXPECT_EQ(points[i].EndMs, 1001 * (i + 1));
  }
  EXPECT_EQ(points[2].Datagrams, 9u);
  EXPECT_DOUBLE_EQ(points[2].Loss, 10.0);
  EXPECT_EQ(feed.History().Missed(), 0u);
  QChartView* view = w.Form.GetHistory()->findChild<QChartView*>("HistoryChart");
  EXPECT_EQ(static_cast<QLineSeries*>(view->chart()->series().at(0))->count(), 3);

  w.StartRun("Tx", "");
  EXPECT_TRUE(points.empty());
  EXPECT_FALSE(feed.History().HasLoss());
  EXPECT_EQ(static_cast<QLineSeries*>(view->chart()->series().at(0))->count(), 0);
  w.Form.BtnStopClick();
}

TEST(HistoryWindow, FollowsAWorkerOncePerIntervalAndANewRunStartsAfresh) {
  THistoryView h;
  TFakeReceiver rx;
  QSignalSpy added(&h.Feed, &THistoryFeed::Added);
  h.Feed.Start(true, 1000, rx.Source());
  // Before the first interval ends there is nothing to draw.
  h.Feed.Poll();
  EXPECT_EQ(added.count(), 0);
  for (int interval = 1; interval <= 3; ++interval) {
    rx.Interval(10 * interval - 9, 10 * interval, interval == 2 ? 15 : 0);
    // However often the feed looks, an interval is drawn once.
    for (int look = 0; look < 3; ++look) h.Feed.Poll();
    EXPECT_EQ(added.count(), interval);
    EXPECT_EQ(h.Series(0)->count(), interval);
    EXPECT_EQ(h.Series(1)->count(), interval);
  }
  EXPECT_EQ(h.Series(0)->name(), "Rx rate");
  EXPECT_TRUE(h.Series(1)->isVisible());
  EXPECT_EQ(h.Series(1)->at(1), QPointF(2.002, 10.0));
  EXPECT_EQ(h.Series(1)->at(2), QPointF(3.003, 0.0));

  // The feed's own looks find the next interval, once.
  rx.Interval(31, 40);
  ASSERT_TRUE(added.wait(3000));
  QTest::qWait(300);
  EXPECT_EQ(added.count(), 4);
  EXPECT_EQ(h.Feed.History().Missed(), 0u);

  // A new run: nothing of the last one stays; a transmit run draws no loss.
  QSignalSpy cleared(&h.Feed, &THistoryFeed::Cleared);
  TFakeReceiver next;
  h.Feed.Start(false, 1000, next.Source());
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_TRUE(h.Feed.History().Points().empty());
  EXPECT_EQ(h.Series(0)->count(), 0);
  EXPECT_EQ(h.Series(0)->name(), "Tx rate");
  EXPECT_FALSE(h.Series(1)->isVisible());
  next.Interval(1, 10);
  h.Feed.Poll();
  EXPECT_EQ(h.Series(0)->count(), 1);
  h.Feed.Stop();
}

TEST(HistoryWindow, SavesTheRunAsCsvAndTheChartAsPng) {
  THistoryView h;
  TFakeReceiver rx;
  h.Feed.Start(true, 1000, rx.Source());
  rx.Interval(1, 10);
  h.Feed.Poll();
  rx.Interval(11, 20, 15);
  // Stop takes the interval that ended last, even if the feed had not looked yet.
  h.Feed.Stop();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString csv = dir.filePath("run.csv");
  EXPECT_EQ(h.Form.SaveCsv(csv), "");
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // 10 and 9 frames of 1518 bytes in 1.001 s; one of ten lost in the second interval.
  EXPECT_EQ(file.readAll().toStdString(),
            "end_s,datagrams,rate_mbps,loss_pct\n"
            "1.001,10,0.1213,0.00\n"
            "2.002,9,0.1092,10.00\n");

  const QString png = dir.filePath("run.png");
  EXPECT_EQ(h.Form.SavePng(png), "");
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), h.View()->size() * h.View()->devicePixelRatio());
  EXPECT_NE(image.pixel(0, 0), image.pixel(image.width() / 2, image.height() / 2));

  // A place that cannot be written: a message that names it, and no file.
  const QString nowhere = dir.filePath("missing/run.csv");
  EXPECT_NE(h.Form.SaveCsv(nowhere).indexOf(nowhere), -1);
  EXPECT_NE(h.Form.SavePng(dir.filePath("missing/run.png")), "");
  EXPECT_FALSE(QFile::exists(nowhere));
}

QValueAxis* Axis(QChartView* view, Qt::Alignment side) {
  return static_cast<QValueAxis*>(view->chart()->axes(Qt::Horizontal | Qt::Vertical).at([&] {
    const auto axes = view->chart()->axes(Qt::Horizontal | Qt::Vertical);
    for (qsizetype i = 0; i < axes.size(); ++i)
      if (axes[i]->alignment() == side) return i;
    return qsizetype(0);
  }()));
}

// What a receiver started before its sender and left running after it shows: nothing received
// at both ends (100 % by the window's rule), 1 of 20 lost in between.
TEST(HistoryWindow, AFivePercentLossFillsItsAxisOnTheRatesGridLines) {
  THistoryView h;
  TFakeReceiver rx;
  h.Feed.Start(true, 1000, rx.Source());
  const auto interval = [&](std::uint32_t first, std::uint32_t last, std::uint32_t lost) {
    rx.Interval(first, last, lost);
    h.Feed.Poll();
  };
  interval(1, 0, 0);
  for (std::uint32_t first = 1; first <= 61; first += 20) interval(first, first + 19, first + 7);
  interval(1, 0, 0);
  h.Feed.Stop();
  QCoreApplication::processEvents();
  const auto& points = h.Feed.History().Points();
  ASSERT_EQ(points.size(), 6u);
  EXPECT_EQ(points.front().Loss, 100.0);
  EXPECT_EQ(points[1].Loss, 5.0);

  QValueAxis* loss = Axis(h.View(), Qt::AlignRight);
  QValueAxis* rate = Axis(h.View(), Qt::AlignLeft);
  EXPECT_EQ(loss->min(), 0.0);
  EXPECT_EQ(loss->max(), 5.0);
  // The loss is drawn for the sender's intervals only.
  QLineSeries* lossLine = h.Series(1);
  EXPECT_EQ(lossLine->count(), 4);
  for (const QPointF& p : lossLine->points()) EXPECT_EQ(p.y(), 5.0);
  // One set of grid lines: the loss's steps fall on the rate's.
  EXPECT_TRUE(rate->isGridLineVisible());
  EXPECT_FALSE(loss->isGridLineVisible());
  EXPECT_FALSE(loss->isMinorGridLineVisible());
  EXPECT_NEAR(rate->max() / rate->tickInterval(), loss->max() / loss->tickInterval(), 1e-9);

  // The last point and its mark lie wholly inside the plot.
  QChart* chart = h.View()->chart();
  QLineSeries* rateLine = h.Series(0);
  ASSERT_TRUE(rateLine->pointsVisible());
  const QPointF last = chart->mapToPosition(rateLine->points().back(), rateLine);
  EXPECT_LT(last.x() + rateLine->markerSize() / 2 + 1, chart->plotArea().right());
  EXPECT_EQ(rateLine->points().back().x(), 6.006);
}

TEST(HistoryWindow, DrawsInTheMainWindowsFont) {
  TWindow w;
  w.Form.ShowHistory();
  THistoryForm* history = w.Form.GetHistory();
  QChartView* view = history->findChild<QChartView*>("HistoryChart");
  const QFontInfo main(w.Form.font());
  const auto expect = [&](const QFont& font, bool bold, const char* what) {
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), main.family()) << what;
    EXPECT_EQ(info.pixelSize(), main.pixelSize()) << what;
    EXPECT_EQ(info.bold(), bold) << what;
  };
  expect(history->font(), false, "window");
  expect(history->findChild<QPushButton*>("BtnSaveCsv")->font(), false, "button");
  expect(view->chart()->legend()->font(), false, "legend");
  for (QAbstractAxis* axis : view->chart()->axes()) {
    expect(axis->labelsFont(), false, "labels");
    expect(axis->titleFont(), true, "title");
  }
  history->close();
}

// Texts of the chart's axis labels as drawn.
QStringList ChartTexts(QChartView* view) {
  QStringList texts;
  for (QGraphicsItem* item : view->scene()->items()) {
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) texts << text->toPlainText();
  }
  return texts;
}

// Also run with a comma as the locale's separator (app_window_comma).
TEST(HistoryWindow, AxisNumbersCarryTheLocalesSeparator) {
  THistoryView h;
  TFakeReceiver rx;
  h.Feed.Start(true, 1000, rx.Source());
  rx.Interval(1, 3);
  rx.Interval(4, 7);
  h.Feed.Stop();
  QCoreApplication::processEvents();
  const QString separator = QLocale::system().decimalPoint();
  const QString other = separator == "." ? "," : ".";
  int fractions = 0;
  for (const QString& text : ChartTexts(h.View())) {
    if (text.contains(separator) && text.front().isDigit()) ++fractions;
    EXPECT_FALSE(text.contains(other) && text.front().isDigit()) << text.toStdString();
  }
  // The rate axis of a fraction of a Mb/s is labelled in fractions.
  EXPECT_GT(fractions, 0) << ChartTexts(h.View()).join(" | ").toStdString();
}

// What the user waits for at each new interval of a long run: the whole redraw of the chart.
TEST(HistoryWindow, AHundredThousandPointsRedrawQuickly) {
  THistoryView h;
  h.Form.hide();
  TIntervalReport report;
  h.Feed.Start(true, 1000, [&] { return report; });
  for (std::uint64_t i = 1; i <= 100'000; ++i) {
    report.Interval = i;
    report.Ms = 1000;
    report.Rate = 100.0 + double(i % 97);
    report.Loss = double(i % 13);
    h.Feed.Poll();
  }
  h.Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.Form));
  qint64 slowest = 0;
  for (int update = 0; update < 5; ++update) {
    ++report.Interval;
    QElapsedTimer clock;
    clock.start();
    h.Feed.Poll();
    h.View()->viewport()->repaint();
    slowest = std::max(slowest, clock.elapsed());
  }
  std::cout << "one update of 100,000 points: at most " << slowest << " ms\n";
  EXPECT_EQ(h.Feed.History().Points().size(), 100'005u);
  EXPECT_LE(h.Series(0)->count(), 2 * h.View()->width() + 2);
  // A frame of a smooth window is 16 ms; this leaves room for a loaded two-core machine.
  EXPECT_LT(slowest, 250);
}

}  // namespace
}  // namespace quillmere::test
