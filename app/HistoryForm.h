// SPDX-License-Identifier: MIT
// THistoryForm: the "History" window, a chart of every completed interval of the current run.
//
// Rate (Mb/s, left axis) and, for a receive run, loss (%, right axis) against the elapsed time.
// UI thread only. It draws what its THistoryFeed holds, again at each new interval while shown;
// a redraw thins the points to the chart's width, so it costs the same for a day as for a minute.
// Axis numbers carry the locale's decimal separator, as the status line does.
#pragma once

#include <QString>
#include <QWidget>

class QChart;
class QChartView;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace quillmere {

class THistoryFeed;

class THistoryForm : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, closed along with `parent`.
  THistoryForm(const THistoryFeed& feed, QWidget* parent);

  // Draws the feed's points as they stand.
  void Refresh();
  // The run as CSV, the chart as PNG: an empty text, or what went wrong, for the user.
  QString SaveCsv(const QString& path) const;
  QString SavePng(const QString& path) const;

  void BtnSaveCsvClick();
  void BtnSavePngClick();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateChart();
  // Asks for a file name and saves there, telling the user what went wrong.
  void SaveAs(const QString& name, const QString& filter,
              QString (THistoryForm::*save)(const QString&) const);
  void ReadLocale();
  void RefreshIfShown();

  const THistoryFeed& Feed;
  QChart* Chart = nullptr;
  QChartView* ChartView = nullptr;
  QLineSeries* RateSeries = nullptr;
  QLineSeries* LossSeries = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QValueAxis* RateAxis = nullptr;
  QValueAxis* LossAxis = nullptr;
  QPushButton* BtnSaveCsv = nullptr;
  QPushButton* BtnSavePng = nullptr;
};

}  // namespace quillmere
