// SPDX-License-Identifier: MIT
// A real TMainForm, shown on the offscreen platform, and its controls found by object name.
#pragma once

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <ostream>
#include <utility>

#include "Main.h"
#include "RadioGroup.h"
#include "SpinEdit.h"
#include "WaitUntil.h"

// Failure messages show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quillmere::test {

class TWindow {
 public:
  explicit TWindow(TWorkerEnv env = {}) : Form(std::move(env)) {
    Form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Form));
  }

  // As closing the window does; then waits for the workers' ends, so that the next test finds
  // the test port free.
  ~TWindow() {
    Form.FormClose();
    const auto& tx = Form.GetTxThread();
    const auto& rx = Form.GetRxThread();
    EXPECT_TRUE(WaitUntil([&] { return (!tx || tx->Finished()) && (!rx || rx->Finished()); }));
  }

  template <typename T = QWidget>
  T* Find(const char* name) {
    T* widget = Form.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) ADD_FAILURE() << "no control " << name;
    return widget;
  }

  TSpinEdit* Spin(const char* name) { return Find<TSpinEdit>(name); }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
  QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
  QLabel* Label(const char* name) { return Find<QLabel>(name); }
  QTimer* TmShow() { return Find<QTimer>("TmShow"); }
  QString StatusText() { return Label("Status")->text(); }

  // Clicks an item of TxRx as the user does.
  void SelectMode(const char* item) { QTest::mouseClick(Find<QRadioButton>(item), Qt::LeftButton); }

  // Starts a run in a mode from LocalIP local; a transmit run only ever sends to loopback.
  void StartRun(const char* mode, const char* local) {
    SelectMode(mode);
    Edit("LocalIP")->setText(QString::fromLatin1(local));
    Edit("DestIP")->setText("127.0.0.1");
    Form.BtnStartClick();
  }

  // The state table: Idle or Running.
  void ExpectState(bool running) {
    EXPECT_EQ(Button("BtnStart")->isEnabled(), !running);
    EXPECT_EQ(Button("BtnStop")->isEnabled(), running);
    EXPECT_EQ(Find<QGroupBox>("GroupLan")->isEnabled(), !running);
    EXPECT_EQ(TmShow()->isActive(), running);
  }

  TMainForm Form;
};

}  // namespace quillmere::test
