// SPDX-License-Identifier: MIT
// The integer field with arrow buttons that the window's settings use.
//
// The text is the value: it is read as a decimal integer with an optional sign, and any other
// text reads as the minimum. Typing is not limited to the bounds; leaving the field writes the
// nearest bound into an integer text beyond them. Every change of the text emits textChanged.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QToolButton>
#include <cstdint>
#include <optional>

namespace quillmere {

// The integer of a text of digits with an optional leading sign; none for anything else. A
// value beyond 32 bits comes out as the nearest 32-bit value.
std::optional<std::int32_t> ParseSpinText(const QString& text);

class TSpinEdit : public QLineEdit {
  Q_OBJECT

 public:
  TSpinEdit(std::int32_t minValue, std::int32_t maxValue, std::int32_t increment,
            std::int32_t value, QWidget* parent);

  std::int32_t Value() const;
  // Writes value, limited to the bounds, into the text.
  void SetValue(std::int64_t value);
  // What leaving the field does: an integer text beyond the bounds becomes the nearest bound.
  void LimitToBounds();

  std::int32_t Increment() const { return FIncrement; }
  QToolButton* UpButton() const { return FUp; }
  QToolButton* DownButton() const { return FDown; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* CreateArrow(Qt::ArrowType arrow, int direction);
  // The arrow buttons and the Up and Down keys: one step, limited to the bounds.
  void Step(int direction);
  bool IsRefusedKey(const QKeyEvent& event) const;

  const std::int32_t FMinValue;
  const std::int32_t FMaxValue;
  const std::int32_t FIncrement;
  QToolButton* FUp;
  QToolButton* FDown;
};

}  // namespace quillmere
