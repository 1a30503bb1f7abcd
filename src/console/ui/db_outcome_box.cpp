/*
 * Turns a database outcome into a yes-or-no answer, showing a failure's reason in a critical
 * "Error" box.
 */
#include "console/ui/db_outcome_box.h"

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"

namespace ksl {

bool DbDone(QWidget* parent, const DbOutcome& outcome) {
  if (outcome.Ok()) return true;
  ShowMessage(parent, QStringLiteral("Error"), ShowText(outcome.error), QMessageBox::Critical);
  return false;
}

}  // namespace ksl
