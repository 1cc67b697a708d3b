// SPDX-License-Identifier: MIT
#include "DblClickLabel.h"

#include <QMouseEvent>

namespace quillmere {

void TDblClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit DblClick();
  QLabel::mouseDoubleClickEvent(event);
}

}  // namespace quillmere
