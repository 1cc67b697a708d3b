// SPDX-License-Identifier: MIT
// Drives the real window as a user would and prints what it shows.
//
// Usage: quillmere_window_probe rx LOCAL_IP SECONDS
//        quillmere_window_probe tx DEST_IP FRAME_SIZE PACKET_RATE SECONDS
// Selects the mode, types the settings into their fields, clicks Start, and after each tick of
// the display prints one line "tick <LabelTime> <status line>"; after SECONDS it clicks Stop and
// ends. Lines "started" and "stopped" mark the clicks.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Main.h"

namespace {

template <class TWidget>
TWidget* Find(const QObject& parent, const char* name) {
  auto* child = parent.findChild<TWidget*>(QString::fromLatin1(name));
  if (!child) {
    std::fprintf(stderr, "window has no %s\n", name);
    std::exit(1);
  }
  return child;
}

// Replaces a field's text by typing, so that its change handlers run as for a user.
void Type(const QObject& form, const char* field, const char* text) {
  auto* edit = Find<QLineEdit>(form, field);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, QString::fromLatin1(text));
}

void Print(const char* what, const QLabel& status) {
  std::printf("%s %s\n", what, qPrintable(status.text()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool rx = argc == 4 && std::strcmp(argv[1], "rx") == 0;
  const bool tx = argc == 6 && std::strcmp(argv[1], "tx") == 0;
  if (!rx && !tx) {
    std::fprintf(stderr, "usage: %s rx LOCAL_IP SECONDS | tx DEST_IP SIZE RATE SECONDS\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  quillmere::TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    std::fprintf(stderr, "the window was never shown\n");
    return 1;
  }

  QTest::mouseClick(Find<QRadioButton>(*Find<QGroupBox>(form, "TxRx"), rx ? "Rx" : "Tx"),
                    Qt::LeftButton);
  if (rx) {
    Type(form, "LocalIP", argv[2]);
  } else {
    Type(form, "DestIP", argv[2]);
    Type(form, "PacketSize", argv[3]);
    Type(form, "PacketRate", argv[4]);
  }

  // Connected after the window's own handler, so this runs once the tick has shown its text.
  auto* status = Find<QLabel>(form, "Status");
  auto* labelTime = Find<QLabel>(form, "LabelTime");
  QObject::connect(Find<QTimer>(form, "TmShow"), &QTimer::timeout,
                   [&] { Print(qPrintable("tick " + labelTime->text()), *status); });

  QTest::mouseClick(Find<QPushButton>(form, "BtnStart"), Qt::LeftButton);
  Print("started", *status);
  QTimer::singleShot(static_cast<int>(std::atof(argv[argc - 1]) * 1000), [&] {
    QTest::mouseClick(Find<QPushButton>(form, "BtnStop"), Qt::LeftButton);
    Print("stopped", *status);
    app.quit();
  });
  return app.exec();
}
