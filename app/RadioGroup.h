// SPDX-License-Identifier: MIT
// A frame of radio buttons in one column, spread evenly over its height, with one selection.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace quillmere {

class TRadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  // Each item's button takes the item's text as its object name.
  TRadioGroup(const QStringList& items, QWidget* parent);

  // The selected item, -1 for none.
  int ItemIndex() const { return FButtons.checkedId(); }
  void SetItemIndex(int index);
  QRadioButton* Item(int index) const;

 signals:
  // The selection changed, by the user or by SetItemIndex.
  void Click();

 private:
  QButtonGroup FButtons;
};

}  // namespace quillmere
