#include "console/ui/db_outcome_box.h"

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"

namespace ksl {

bool ShowDbError(QWidget* parent, const std::string& error) {
  ShowMessage(parent, QStringLiteral("Error"), ShowText(error), QMessageBox::Critical);
  return false;
}

}  // namespace ksl
