#include "console/ui/number_spin_box.h"

#include <QRegularExpression>

#include "console/core/options_model.h"

namespace ksl {

QValidator::State NumberSpinBox::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  if (state != QValidator::Invalid) return state;
  // Out of range is only a passing state while typing; fixup() settles it.
  static const QRegularExpression kWholeNumber(QStringLiteral("^ *[+-]?[0-9]* *$"));
  return kWholeNumber.match(input).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void NumberSpinBox::fixup(QString& input) const {
  input = textFromValue(TypedNumber(input.toStdString(), minimum(), maximum()));
}

}  // namespace ksl
