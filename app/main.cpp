// SPDX-License-Identifier: MIT
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <iostream>

#include "Main.h"
#include "MyUtil.h"

namespace {

// Where Qt would look for a window system and find none, it aborts; say so in one line instead.
bool HasWindowSystem(const QStringList& arguments) {
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || arguments.contains("-platform") ||
         arguments.contains("--platform");
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser options;
  options.setApplicationDescription(
      QStringLiteral("Measures the rate and loss of UDP test traffic between two hosts."));
  options.addHelpOption();
  options.addVersionOption();
  const QCommandLineOption history(QStringLiteral("history"),
                                   QStringLiteral("Open the History window at start."));
  options.addOption(history);

  // --help and --version are answered before any window system is touched, so that a host
  // without a display gets them too. Qt's own options (-platform ...) fail this first reading;
  // the window's reading below takes them.
  if (options.parse(arguments) &&
      (options.isSet(QStringLiteral("help")) || options.isSet(QStringLiteral("version")))) {
    QCoreApplication plain(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmere"));
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    QCoreApplication::setApplicationVersion(
        QString::fromStdString(quillmere::ReadFileVersion(self.toStdString())));
    options.process(plain);  // prints and exits
  }
  if (!HasWindowSystem(arguments)) {
    std::cerr << "quillmere: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
                 "quillmere-cli measures without one\n";
    return 1;
  }

  QApplication application(argc, argv);
  options.process(application);

  quillmere::TMainForm form;
  form.show();
  if (options.isSet(history)) form.ShowHistory();
  return QApplication::exec();
}
