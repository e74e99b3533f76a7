/*
 * Builds a titled group of radio buttons whose ids are their item indices, passing user clicks to
 * OnClick, and a spin box that calls OnExit on focus loss before the base class handles it.
 */
#include "modbus-configurator/main_cfg_widgets.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QRadioButton>

namespace main_cfg {

TRadioGroup::TRadioGroup(const QString& caption, const std::vector<std::string>& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
  auto* grid = new QGridLayout(this);
  // Items fill columns top to bottom: 5 items in 2 columns give 3 rows, so item 3 sits at row 0,
  // column 1.
  const int rows = static_cast<int>((items.size() + columns - 1) / columns);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    auto* b = new QRadioButton(QString::fromStdString(items[static_cast<std::size_t>(i)]), this);
    buttons_->addButton(b, i);
    grid->addWidget(b, i % rows, i / rows);
  }
  connect(buttons_, &QButtonGroup::idClicked, this, [this](int) {
    if (OnClick) OnClick();
  });
}

int TRadioGroup::ItemIndex() const { return buttons_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* b = buttons_->button(index)) {
    b->setChecked(true);
    return;
  }
  if (QAbstractButton* checked = buttons_->checkedButton()) {
    // An exclusive group keeps one button checked, so exclusivity is lifted briefly to leave none
    // selected.
    buttons_->setExclusive(false);
    checked->setChecked(false);
    buttons_->setExclusive(true);
  }
}

int TRadioGroup::Count() const { return static_cast<int>(buttons_->buttons().size()); }

QString TRadioGroup::Item(int index) const {
  QAbstractButton* b = buttons_->button(index);
  return b ? b->text() : QString();
}

TSpinEdit::TSpinEdit(int minValue, int maxValue, int value, int maxLength, QWidget* parent) : QSpinBox(parent) {
  setRange(minValue, maxValue);
  setValue(value);
  // Caps how many characters the user can type.
  lineEdit()->setMaxLength(maxLength);
}

void TSpinEdit::focusOutEvent(QFocusEvent* e) {
  if (OnExit) OnExit();
  QSpinBox::focusOutEvent(e);
}

}  // namespace main_cfg
