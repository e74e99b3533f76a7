/*
 * Builds a QGroupBox that holds one QRadioButton per item in a grid. Each button is added to a
 * QButtonGroup with its item index as its id, so checkedId gives the selected index directly.
 */
#include "mbus-configurator/radio_group.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 4, 6, 4);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    button->setObjectName(QStringLiteral("item_%1").arg(i));
    group_->addButton(button, i);
    // The grid fills row by row: with 3 columns, item 4 goes to row 1, column 1.
    grid->addWidget(button, i / columns, i % columns);
    buttons_.push_back(button);
  }
  connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
}

int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) {
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);
    return;
  }
  // An exclusive group will not uncheck its last checked button, so exclusivity is lifted while
  // every button is cleared.
  group_->setExclusive(false);
  for (auto* b : buttons_) b->setChecked(false);
  group_->setExclusive(true);
}

QString TRadioGroup::Item(int index) const {
  return index >= 0 && index < Count() ? buttons_[static_cast<std::size_t>(index)]->text() : QString();
}
