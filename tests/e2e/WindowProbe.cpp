// Drives the real window in receive mode as a user would and prints what it shows.
//
// Usage: quillmere_window_probe LOCAL_IP SECONDS
// Selects "Rx", types LOCAL_IP into LocalIP, clicks Start, and after each tick of the display
// prints one line "tick <LabelTime> <status line>"; after SECONDS it clicks Stop and ends.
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

#include "Main.h"

namespace {

template <class TWidget>
TWidget* Find(const QObject& form, const char* name) {
  auto* child = form.findChild<TWidget*>(QString::fromLatin1(name));
  if (!child) {
    std::fprintf(stderr, "window has no %s\n", name);
    std::exit(1);
  }
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LOCAL_IP SECONDS\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  quillmere::TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    std::fprintf(stderr, "the window was never shown\n");
    return 1;
  }

  QTest::mouseClick(Find<QRadioButton>(*Find<QGroupBox>(form, "TxRx"), "Rx"), Qt::LeftButton);
  auto* localIP = Find<QLineEdit>(form, "LocalIP");
  localIP->clear();
  QTest::keyClicks(localIP, QString::fromLatin1(argv[1]));

  // Connected after the window's own handler, so this runs once the tick has shown its text.
  auto* status = Find<QLabel>(form, "Status");
  auto* labelTime = Find<QLabel>(form, "LabelTime");
  QObject::connect(Find<QTimer>(form, "TmShow"), &QTimer::timeout, [&] {
    std::printf("tick %s %s\n", qPrintable(labelTime->text()), qPrintable(status->text()));
    std::fflush(stdout);
  });

  QTest::mouseClick(Find<QPushButton>(form, "BtnStart"), Qt::LeftButton);
  std::printf("started %s\n", qPrintable(status->text()));
  std::fflush(stdout);

  QTimer::singleShot(static_cast<int>(std::atof(argv[2]) * 1000), [&] {
    QTest::mouseClick(Find<QPushButton>(form, "BtnStop"), Qt::LeftButton);
    std::printf("stopped %s\n", qPrintable(status->text()));
    std::fflush(stdout);
    app.quit();
  });
  return app.exec();
}
