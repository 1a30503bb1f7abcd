// A spin box that lets the administrator type any whole number, digit by
// digit, and brings it into the box's range when the field is left (or the
// text is interpreted by interpretText()): "200" in a box of 5 to 99 becomes
// 99, "1" becomes 5. A plain QSpinBox refuses keystrokes that lead out of
// range and puts the old value back for a number below it. UI thread only.
#pragma once

#include <QSpinBox>

namespace ksl {

class NumberSpinBox final : public QSpinBox {
  Q_OBJECT

 public:
  using QSpinBox::QSpinBox;

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
};

}  // namespace ksl
