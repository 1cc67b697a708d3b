// SPDX-License-Identifier: MIT
// A label that reports a double-click with the left button.
#pragma once

#include <QLabel>

namespace quillmere {

class TDblClickLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void DblClick();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace quillmere
