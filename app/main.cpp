#include <QApplication>
#include <QCommandLineParser>

#include "Main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QCommandLineParser options;
  options.setApplicationDescription(
      QStringLiteral("Measures the rate and loss of UDP test traffic between two hosts."));
  options.addHelpOption();
  const QCommandLineOption history(QStringLiteral("history"),
                                   QStringLiteral("Open the History window at start."));
  options.addOption(history);
  options.process(application);

  quillmere::TMainForm form;
  form.show();
  if (options.isSet(history)) form.ShowHistory();
  return QApplication::exec();
}
