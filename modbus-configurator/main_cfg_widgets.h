#pragma once
// Small controls the window needs beyond Qt's own: a group of radio buttons
// with an item index, and a spin edit whose emptied text becomes 1.
#include <QButtonGroup>
#include <QGroupBox>
#include <QSpinBox>
#include <functional>
#include <string>
#include <vector>

namespace main_cfg {

class TRadioGroup : public QGroupBox {
 public:
  TRadioGroup(const QString& caption, const std::vector<std::string>& items, int columns, QWidget* parent);
  int ItemIndex() const;
  void SetItemIndex(int index);  // out of range: none selected
  int Count() const;
  QString Item(int index) const;
  // Called when the user picks an item (not when the program sets it).
  std::function<void()> OnClick;

 private:
  QButtonGroup* buttons_;
};

class TSpinEdit : public QSpinBox {
 public:
  TSpinEdit(int minValue, int maxValue, int value, int maxLength, QWidget* parent);
  QLineEdit* Edit() const { return lineEdit(); }
  // Called when the control loses the focus, before the value is fixed up.
  std::function<void()> OnExit;

 protected:
  void focusOutEvent(QFocusEvent* e) override;
};

}  // namespace main_cfg
