// SPDX-License-Identifier: MIT
#include "RadioGroup.h"

#include <QVBoxLayout>

namespace quillmere {

TRadioGroup::TRadioGroup(const QStringList& items, QWidget* parent) : QGroupBox(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 0, 4, 0);
  column->setSpacing(0);
  for (const QString& text : items) {
    auto* button = new QRadioButton(text, this);
    button->setObjectName(text);
    FButtons.addButton(button, static_cast<int>(FButtons.buttons().size()));
    // Equal cells, each button centred in its own.
    column->addWidget(button, 1, Qt::AlignLeft | Qt::AlignVCenter);
  }
  connect(&FButtons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) emit Click();
  });
}

void TRadioGroup::SetItemIndex(int index) {
  if (QRadioButton* button = Item(index)) button->setChecked(true);
}

QRadioButton* TRadioGroup::Item(int index) const {
  return qobject_cast<QRadioButton*>(FButtons.button(index));
}

}  // namespace quillmere
