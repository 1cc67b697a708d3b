// SPDX-License-Identifier: MIT
#include "Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLocale>
#include <algorithm>
#include <limits>
#include <utility>

#include "DisplayText.h"
#include "HistoryFeed.h"
#include "HostLookup.h"
#include "IpAddress.h"
#include "MyUtil.h"
#include "Settings.h"
#include "SockError.h"

namespace quillmere {

TMainForm::TMainForm(TWorkerEnv env, QWidget* parent) : QWidget(parent), FEnv(std::move(env)) {
  CreateControls();
  ReadDecimalSeparator();
  ConnectHandlers();
  FormCreate();
}

void TMainForm::FormCreate() {
  const QByteArray path = QFile::encodeName(QCoreApplication::applicationFilePath());
  setWindowTitle(windowTitle() + " Version " +
                 QString::fromStdString(ReadFileVersion(path.toStdString())));
}

void TMainForm::FormActivate() {
  // Setting a running QTimer's interval restarts it, so set it only when it differs (which
  // happens only while idle, since RefreshTime is disabled during a run).
  if (TmShow->interval() != RefreshTimeMs()) TmShow->setInterval(RefreshTimeMs());
}

void TMainForm::FormClose() {
  if (TxThread) TxThread->RequestStop();
  if (RxThread) RxThread->RequestStop();
}

void TMainForm::TxRxClick() { LabelType->setText(TxRx->ItemIndex() == 0 ? "Tx" : "Rx"); }

void TMainForm::RefreshTimeChange() { TmShow->setInterval(RefreshTimeMs()); }

void TMainForm::BtnStartClick() {
  // What leaving a field does, so that a worker only ever gets values within the ranges.
  for (TSpinEdit* field : {PacketSize, PacketRate, RefreshTime}) field->LimitToBounds();
  ShowRunning(true);
  // The address texts go to the worker exactly as they stand, empty ones included.
  TTestSettings settings;
  settings.Transmit = TxRx->ItemIndex() == 0;
  settings.FrameSize = PacketSize->Value();
  settings.PacketRate = PacketRate->Value();
  settings.RefreshTime = RefreshTime->Value();
  settings.LocalAddr = LocalIP->text().toStdString();
  settings.DestAddr = DestIP->text().toStdString();
  // The local address first, then the destination in both modes; the ranges hold already.
  if (const std::string error = CheckTestSettings(settings); !error.empty()) {
    BtnStopClick();
    SetStatus(error);
    return;
  }
  if (settings.Transmit) {
    TxThread = TTxSock::Create(std::move(settings), FEnv);
  } else {
    RxThread = TRxSock::Create(std::move(settings), FEnv);
  }
  ElapsedSeconds = 0;
  TmShow->start();
  FollowHistory();
}

void TMainForm::BtnStopClick() {
  TmShow->stop();
  ShowRunning(false);
  if (TxThread) TxThread->RequestStop();
  if (RxThread) RxThread->RequestStop();
  HistoryFeed->Stop();
  SetStatus({});
}

void TMainForm::TmShowTimer() {
  // One copy serves both the test and the display.
  const std::string error = GetSockError();
  if (!error.empty()) {
    BtnStopClick();
    SetStatus(error);
    return;
  }
  if (TxRx->ItemIndex() == 0) {
    SetStatus(TxStatusText(TxThread ? TxThread->GetRate() : 0.0, FDecimalSeparator));
  } else {
    const double rate = RxThread ? RxThread->GetRate() : 0.0;
    const double loss = RxThread ? RxThread->GetLoss() : 100.0;
    SetStatus(RxStatusText(rate, loss, FDecimalSeparator));
  }
  // Wraps instead of overflowing, after 68 years of ticks.
  ElapsedSeconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(ElapsedSeconds) +
                                             static_cast<std::uint32_t>(RefreshTime->Value()));
  LabelTime->setText(QString::fromStdString(ElapsedText(ElapsedSeconds)));
}

void TMainForm::PacketChange() {
  LabelResult->setText(QString::fromStdString(
      OfferedLoadText(PacketSize->Value(), PacketRate->Value(), FDecimalSeparator)));
}

void TMainForm::LabelIPDblClick() { ShowLookup(LocalIP, GetLocalIP(), GetIPError); }

void TMainForm::BtnMacClick() {
  Mac->clear();
  SetStatus({});
  ShowLookup(Mac, GetMacAddress(), GetMACError);
}

void TMainForm::ShowLookup(QLineEdit* field, const QString& text, const char* error) {
  if (text.isEmpty()) {
    SetStatus(error);
    return;
  }
  field->setText(text);
  SetStatus({});
}

bool TMainForm::IsValidIP(const QString& text) const {
  return quillmere::IsValidIP(text.toStdString());
}

QString TMainForm::GetLocalIP() const { return QString::fromStdString(LookupLocalIP()); }

QString TMainForm::GetMacAddress() const { return QString::fromStdString(LookupMacAddress()); }

int TMainForm::RefreshTimeMs() const {
  // A value typed beyond the range counts until the field corrects it; keep it a valid interval.
  const std::int64_t ms = std::int64_t{RefreshTime->Value()} * 1000;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

void TMainForm::ShowRunning(bool running) {
  BtnStart->setEnabled(!running);
  BtnStop->setEnabled(running);
  GroupLan->setEnabled(!running);
}

void TMainForm::SetStatus(const std::string& text) {
  Status->setText(QString::fromStdString(text));
}

void TMainForm::ReadDecimalSeparator() {
  const QString point = locale().decimalPoint();
  FDecimalSeparator = point.isEmpty() ? "." : QString(point[0]).toStdString();
}

bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QWidget::event(event);
}

void TMainForm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) ReadDecimalSeparator();
  QWidget::changeEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

}  // namespace quillmere
