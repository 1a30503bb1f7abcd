// The dry run of a user import: one line per row of the file with what it
// would do and its problems. "Import" is offered only when no row has a
// problem; the caller then applies the plan.
// UI thread only.
#pragma once

#include <QDialog>

#include "console/core/users_model.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ksl {

class UserImportDialog final : public QDialog {
  Q_OBJECT

 public:
  UserImportDialog(const QString& file, const UserImportPlan& plan, QWidget* parent = nullptr);

 private:
  QTreeWidget* lvImport_ = nullptr;
  QLabel* lblImportSummary_ = nullptr;
  QPushButton* btnImport_ = nullptr;
};

}  // namespace ksl
