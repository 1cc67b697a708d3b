// SPDX-License-Identifier: MIT
#include "HistoryForm.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QValueAxis>
#include <algorithm>

#include "HistoryCsv.h"
#include "HistoryFeed.h"
#include "HistoryPlot.h"
#include "WindowFonts.h"

namespace quillmere {
namespace {

// Below this many points each is marked, so a short run shows its intervals one by one.
constexpr std::size_t MarkedPoints = 120;

// The series' new points in one replacement (one redraw), and the highest value among them.
double Show(QLineSeries* series, const std::vector<TPlotPoint>& points) {
  QList<QPointF> list;
  list.reserve(qsizetype(points.size()));
  double top = 0.0;
  for (const TPlotPoint& p : points) {
    list.append({p.X, p.Y});
    top = std::max(top, p.Y);
  }
  series->replace(list);
  series->setPointsVisible(points.size() <= MarkedPoints);
  return top;
}

// From zero, so that a rate's dips show for what they are, to `end`.
void SetScale(QValueAxis* axis, const TAxisScale& scale, double end) {
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0.0);
  axis->setTickInterval(scale.Step);
  axis->setLabelFormat(QStringLiteral("%.%1f").arg(scale.Decimals));
  axis->setRange(0.0, end);
}

void SetScale(QValueAxis* axis, const TAxisScale& scale) { SetScale(axis, scale, scale.Top); }

}  // namespace

THistoryForm::THistoryForm(const THistoryFeed& feed, QWidget* parent)
    : QWidget(parent, Qt::Window), Feed(feed) {
  setObjectName(QStringLiteral("History"));
  setWindowTitle(QStringLiteral("History"));
  setFont(ArialFont(false));  // the main window's
  CreateChart();
  BtnSaveCsv = new QPushButton(QStringLiteral("Save CSV..."), this);
  BtnSaveCsv->setObjectName(QStringLiteral("BtnSaveCsv"));
  BtnSavePng = new QPushButton(QStringLiteral("Save PNG..."), this);
  BtnSavePng->setObjectName(QStringLiteral("BtnSavePng"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnSaveCsv);
  buttons->addWidget(BtnSavePng);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ChartView);
  layout->addLayout(buttons);
  resize(800, 480);

  connect(BtnSaveCsv, &QPushButton::clicked, this, &THistoryForm::BtnSaveCsvClick);
  connect(BtnSavePng, &QPushButton::clicked, this, &THistoryForm::BtnSavePngClick);
  connect(&Feed, &THistoryFeed::Added, this, &THistoryForm::RefreshIfShown);
  connect(&Feed, &THistoryFeed::Cleared, this, &THistoryForm::RefreshIfShown);
}

void THistoryForm::CreateChart() {
  Chart = new QChart;
  RateSeries = new QLineSeries(Chart);
  LossSeries = new QLineSeries(Chart);
  LossSeries->setName(QStringLiteral("Rx loss"));
  Chart->addSeries(RateSeries);
  Chart->addSeries(LossSeries);
  TimeAxis = new QValueAxis(Chart);
  RateAxis = new QValueAxis(Chart);
  RateAxis->setTitleText(QStringLiteral("Rate (Mb/s)"));
  LossAxis = new QValueAxis(Chart);
  LossAxis->setTitleText(QStringLiteral("Loss (%)"));
  Chart->addAxis(TimeAxis, Qt::AlignBottom);
  Chart->addAxis(RateAxis, Qt::AlignLeft);
  Chart->addAxis(LossAxis, Qt::AlignRight);
  for (QLineSeries* series : {RateSeries, LossSeries}) series->attachAxis(TimeAxis);
  RateSeries->attachAxis(RateAxis);
  LossSeries->attachAxis(LossAxis);
  // The rate's grid lines are the chart's only ones; the loss's steps fall on them.
  LossAxis->setGridLineVisible(false);
  LossAxis->setMinorGridLineVisible(false);
  for (QValueAxis* axis : {TimeAxis, RateAxis, LossAxis}) {
    axis->setLabelsFont(ArialFont(false));
    axis->setTitleFont(ArialFont(true));
  }
  Chart->legend()->setAlignment(Qt::AlignTop);
  Chart->legend()->setFont(ArialFont(false));
  ChartView = new QChartView(Chart, this);
  ChartView->setObjectName(QStringLiteral("HistoryChart"));
  ChartView->setRenderHint(QPainter::Antialiasing);
  ReadLocale();
}

void THistoryForm::Refresh() {
  const THistory& history = Feed.History();
  const std::vector<THistoryPoint>& points = history.Points();
  const TTimeUnit unit = TimeUnitFor(points.empty() ? 0 : points.back().EndMs);
  // Two points a pixel at most: thinner would lose spikes, denser only costs time.
  const std::size_t buckets = std::size_t(std::max(ChartView->width(), 200));
  const bool rx = history.HasLoss();

  RateSeries->setName(rx ? QStringLiteral("Rx rate") : QStringLiteral("Tx rate"));
  const double rateTop = Show(RateSeries, Decimate(points, &THistoryPoint::Rate, buckets, unit));
  LossSeries->setVisible(rx);
  LossAxis->setVisible(rx);
  const auto loss = rx ? Decimate(LossSpan(points), &THistoryPoint::Loss, buckets, unit)
                       : std::vector<TPlotPoint>{};
  const double lossTop = Show(LossSeries, loss);
  if (rx) {
    const TTwinScale twin = TwinAxisScale(rateTop, lossTop, 100.0);
    SetScale(RateAxis, twin.Left);
    SetScale(LossAxis, twin.Right);
  } else {
    SetScale(RateAxis, AxisScale(rateTop, 5));
  }
  TimeAxis->setTitleText(QStringLiteral("Elapsed time (%1)").arg(QLatin1String(unit.Name)));
  const double last = points.empty() ? 0.0 : double(points.back().EndMs) / unit.Ms;
  SetScale(TimeAxis, AxisScale(last, 5), TimeAxisEnd(last));
}

QString THistoryForm::SaveCsv(const QString& path) const {
  QSaveFile file(path);
  const std::string csv = HistoryCsv(Feed.History());
  if (!file.open(QIODevice::WriteOnly) || file.write(csv.data(), qint64(csv.size())) < 0 ||
      !file.commit())
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  return {};
}

QString THistoryForm::SavePng(const QString& path) const {
  if (!ChartView->grab().save(path, "PNG")) return QStringLiteral("Cannot write %1").arg(path);
  return {};
}

void THistoryForm::BtnSaveCsvClick() {
  SaveAs(QStringLiteral("history.csv"), QStringLiteral("CSV (*.csv)"), &THistoryForm::SaveCsv);
}

void THistoryForm::BtnSavePngClick() {
  SaveAs(QStringLiteral("history.png"), QStringLiteral("PNG (*.png)"), &THistoryForm::SavePng);
}

void THistoryForm::SaveAs(const QString& name, const QString& filter,
                          QString (THistoryForm::*save)(const QString&) const) {
  const QString path = QFileDialog::getSaveFileName(this, windowTitle(), name, filter);
  if (path.isEmpty()) return;
  const QString error = (this->*save)(path);
  if (!error.isEmpty()) QMessageBox::warning(this, windowTitle(), error);
}

void THistoryForm::ReadLocale() {
  // The locale's decimal separator, as in the status line, and no thousands separators.
  QLocale numbers = locale();
  numbers.setNumberOptions(QLocale::OmitGroupSeparator);
  Chart->setLocale(numbers);
  Chart->setLocalizeNumbers(true);
}

void THistoryForm::RefreshIfShown() {
  if (isVisible()) Refresh();
}

void THistoryForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) ReadLocale();
  QWidget::changeEvent(event);
}

void THistoryForm::showEvent(QShowEvent* event) {
  Refresh();
  QWidget::showEvent(event);
}

}  // namespace quillmere
