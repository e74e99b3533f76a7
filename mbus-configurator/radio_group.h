#pragma once
// A titled group of radio buttons with one selected index, laid out in columns.
#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);
  int ItemIndex() const;  // -1 when nothing is selected
  void SetItemIndex(int index);  // out of range: nothing selected
  int Count() const { return static_cast<int>(buttons_.size()); }
  QString Item(int index) const;
  QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

 signals:
  // The user (or a test) clicked an item.
  void Clicked(int index);

 private:
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};
