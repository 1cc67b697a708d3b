// SPDX-License-Identifier: MIT
// The time from creating the window to its first frame on screen.
#include <QElapsedTimer>
#include <iostream>

#include "Main.h"
#include "Window.h"

namespace quillmere::test {
namespace {

class TFirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) Painted = true;
    return false;
  }
  bool Painted = false;
};

// CTest runs this as the first window of its process, so fonts and styles start cold.
TEST(FirstFrame, ShownWithin300ms) {
  QElapsedTimer clock;
  clock.start();
  TMainForm form;
  TFirstPaint paint;
  form.installEventFilter(&paint);
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return paint.Painted; }, 5000));
  QCoreApplication::processEvents();  // the frame's paint has been flushed
  const qint64 ms = clock.elapsed();
  std::cout << "first frame after " << ms << " ms\n";
  EXPECT_LT(ms, 300);
}

}  // namespace
}  // namespace quillmere::test
