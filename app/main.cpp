#include <QApplication>

#include "Main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  quillmere::TMainForm form;
  form.show();
  return QApplication::exec();
}
