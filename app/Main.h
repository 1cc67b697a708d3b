// SPDX-License-Identifier: MIT
// TMainForm: the one window. Its settings, Start and Stop, the status line and the display.
//
// Every handler runs on the UI thread. The window only creates workers, asks them to stop and
// reads their figures at the ticks of TmShow; it never waits for one.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "DblClickLabel.h"
#include "RadioGroup.h"
#include "SpinEdit.h"
#include "TxRxSock.h"
#include "WorkerEnv.h"

class QGroupBox;

namespace quillmere {

class THistoryFeed;
class THistoryForm;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // env: the clock and socket calls of every worker the window creates (the real ones unless a
  // test passes fakes).
  explicit TMainForm(TWorkerEnv env = {}, QWidget* parent = nullptr);

  // The handlers, named after their control and event.
  void FormCreate();
  void FormActivate();
  void FormClose();
  void TxRxClick();
  void RefreshTimeChange();
  void BtnStartClick();
  // Also the programmatic click of BtnStop: it runs whether or not the button is enabled.
  void BtnStopClick();
  void TmShowTimer();
  void PacketChange();
  void LabelIPDblClick();
  void BtnMacClick();
  void StatusDblClick();

  // Opens the History window (made at its first opening), or brings it to the front.
  void ShowHistory();

  bool IsValidIP(const QString& text) const;

  std::int32_t GetElapsedSeconds() const { return ElapsedSeconds; }
  const std::shared_ptr<TTxSock>& GetTxThread() const { return TxThread; }
  const std::shared_ptr<TRxSock>& GetRxThread() const { return RxThread; }
  const THistoryFeed& GetHistoryFeed() const { return *HistoryFeed; }
  THistoryForm* GetHistory() const { return History; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The controls and their settings, fonts, colours and tab order (MainControls.cpp).
  void CreateControls();
  void CreateGroupLan();
  void CreateStatus();
  void ConnectHandlers();

  QString GetLocalIP() const;
  QString GetMacAddress() const;
  // A lookup's text into its field and a cleared status line, or its error in the status line.
  void ShowLookup(QLineEdit* field, const QString& text, const char* error);
  // The display timer's interval: RefreshTime seconds in milliseconds.
  int RefreshTimeMs() const;
  // BtnStart, BtnStop and GroupLan for a run (true) or for idle.
  void ShowRunning(bool running);
  // The history follows the worker just created, from an empty start.
  void FollowHistory();
  void SetStatus(const std::string& text);
  void ReadDecimalSeparator();

  QGroupBox* GroupLan = nullptr;
  TRadioGroup* TxRx = nullptr;
  TSpinEdit* PacketSize = nullptr;
  TSpinEdit* PacketRate = nullptr;
  TSpinEdit* RefreshTime = nullptr;
  QLabel* LabelResult = nullptr;
  TDblClickLabel* LabelIP = nullptr;
  QLineEdit* LocalIP = nullptr;
  QLineEdit* DestIP = nullptr;
  QPushButton* BtnMac = nullptr;
  QLineEdit* Mac = nullptr;
  QPushButton* BtnStart = nullptr;
  QPushButton* BtnStop = nullptr;
  TDblClickLabel* Status = nullptr;
  QLabel* LabelType = nullptr;
  QLabel* LabelTime = nullptr;
  QTimer* TmShow = nullptr;
  // Every interval of the run, kept whether or not the History window is open.
  THistoryFeed* HistoryFeed = nullptr;
  THistoryForm* History = nullptr;

  // The newest worker of each kind, never cleared. Shared with the worker's own thread, so a
  // replaced worker is reclaimed once its thread has ended.
  std::shared_ptr<TTxSock> TxThread;
  std::shared_ptr<TRxSock> RxThread;
  const TWorkerEnv FEnv;
  std::int32_t ElapsedSeconds = 0;
  std::string FDecimalSeparator = ".";
};

}  // namespace quillmere
