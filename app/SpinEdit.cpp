// SPDX-License-Identifier: MIT
#include "SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>
#include <algorithm>
#include <limits>

namespace quillmere {
namespace {

constexpr int ArrowWidth = 15;

}  // namespace

std::optional<std::int32_t> ParseSpinText(const QString& text) {
  qsizetype at = 0;
  const bool negative = text.startsWith(u'-');
  if (negative || text.startsWith(u'+')) at = 1;
  if (at == text.size()) return std::nullopt;
  // Saturate instead of overflowing: a long run of digits still reads as beyond the bounds.
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const QChar c = text[at];
    if (c < u'0' || c > u'9') return std::nullopt;
    magnitude = std::min(limit, magnitude * 10 + (c.unicode() - u'0'));
  }
  const std::int64_t value = negative ? -magnitude : std::min(magnitude, limit - 1);
  return static_cast<std::int32_t>(value);
}

TSpinEdit::TSpinEdit(std::int32_t minValue, std::int32_t maxValue, std::int32_t increment,
                     std::int32_t value, QWidget* parent)
    : QLineEdit(QString::number(value), parent),
      FMinValue(minValue),
      FMaxValue(maxValue),
      FIncrement(increment),
      FUp(CreateArrow(Qt::UpArrow, 1)),
      FDown(CreateArrow(Qt::DownArrow, -1)) {
  setTextMargins(0, 0, ArrowWidth, 0);
}

QToolButton* TSpinEdit::CreateArrow(Qt::ArrowType arrow, int direction) {
  auto* button = new QToolButton(this);
  button->setArrowType(arrow);
  button->setAutoRepeat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::ArrowCursor);
  connect(button, &QToolButton::clicked, this, [this, direction] { Step(direction); });
  return button;
}

std::int32_t TSpinEdit::Value() const { return ParseSpinText(text()).value_or(FMinValue); }

void TSpinEdit::SetValue(std::int64_t value) {
  setText(QString::number(std::clamp<std::int64_t>(value, FMinValue, FMaxValue)));
}

void TSpinEdit::Step(int direction) {
  SetValue(std::int64_t{Value()} + std::int64_t{direction} * FIncrement);
}

void TSpinEdit::LimitToBounds() {
  const std::optional<std::int32_t> value = ParseSpinText(text());
  if (value && (*value < FMinValue || *value > FMaxValue)) SetValue(*value);
}

bool TSpinEdit::IsRefusedKey(const QKeyEvent& event) const {
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) return true;
  const QString typed = event.text();
  if (typed.isEmpty() || !typed[0].isPrint()) return false;
  const QString accepted = QStringLiteral("0123456789+-") + locale().decimalPoint();
  return std::any_of(typed.begin(), typed.end(), [&](QChar c) { return !accepted.contains(c); });
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    Step(event->key() == Qt::Key_Up ? 1 : -1);
  } else if (IsRefusedKey(*event)) {
    QApplication::beep();
  } else {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  LimitToBounds();
  QLineEdit::focusOutEvent(event);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  // Inside the field's frame, so the frame stays whole around the buttons.
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  const QRect inside = rect().adjusted(frame, frame, -frame, -frame);
  const int upHeight = inside.height() / 2;
  FUp->setGeometry(inside.right() + 1 - ArrowWidth, inside.top(), ArrowWidth, upHeight);
  FDown->setGeometry(inside.right() + 1 - ArrowWidth, inside.top() + upHeight, ArrowWidth,
                     inside.height() - upHeight);
}

}  // namespace quillmere
