/*
 * Builds the dry-run window of a user import from the file path and a UserImportPlan. Each planned
 * row becomes one line with its line in the file, its ID, whether it adds or updates, and its
 * problems joined by "; ". A summary above gives the counts, or the problem of the whole file
 * instead. "Import" only accepts the dialog and "Cancel" rejects it; nothing is written here, and
 * the caller applies the plan.
 */
#include "console/ui/user_import_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/core/text_codec.h"
#include "console/ui/qt_child.h"

namespace ksl {

UserImportDialog::UserImportDialog(const QString& file, const UserImportPlan& plan, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmUserImport"));
  setWindowTitle(QStringLiteral("Import Users"));
  auto* layout = QtChild<QVBoxLayout>(this);
  lblImportSummary_ = QtChild<QLabel>(this);
  lblImportSummary_->setObjectName(QStringLiteral("lblImportSummary"));
  lblImportSummary_->setWordWrap(true);
  layout->addWidget(lblImportSummary_);
  lvImport_ = QtChild<QTreeWidget>(this);
  lvImport_->setObjectName(QStringLiteral("lvImport"));
  lvImport_->setHeaderLabels(
      {QStringLiteral("Line"), QStringLiteral("ID"), QStringLiteral("Action"), QStringLiteral("Problems")});
  lvImport_->setRootIsDecorated(false);
  lvImport_->setUniformRowHeights(true);
  layout->addWidget(lvImport_, 1);

  int added = 0;
  int updated = 0;
  QList<QTreeWidgetItem*> items;
  for (const ImportRowReport& row : plan.rows) {
    (row.update ? updated : added) += 1;
    QStringList problems;
    for (const std::string& problem : row.problems) problems << ShowText(problem);
    auto* item = QtChild<QTreeWidgetItem>(QStringList{
        QString::number(row.line), ShowText(row.id),
        row.update ? QStringLiteral("update") : QStringLiteral("add"), problems.join(QStringLiteral("; "))});
    // A row with any problem is drawn in red across all four columns, so it stands out from rows
    // that would import cleanly.
    if (!problems.isEmpty()) {
      for (int column = 0; column < 4; ++column) item->setForeground(column, QColor(0xc6, 0x28, 0x28));
    }
    items.append(item);
  }
  lvImport_->addTopLevelItems(items);
  // Only the first three columns are fitted to their text; the Problems column, which can be long,
  // is left to the header.
  for (int column = 0; column < 3; ++column) lvImport_->resizeColumnToContents(column);

  QString summary = file + QStringLiteral("\n");
  // A problem with the whole file replaces the counts, since no row could be planned from it.
  if (!plan.file_problem.empty()) {
    summary += ShowText(plan.file_problem) + QStringLiteral("\nNothing can be imported from this file.");
  } else {
    summary += QStringLiteral("%1 new users, %2 updates; %3 problems.")
                   .arg(added)
                   .arg(updated)
                   .arg(plan.ProblemCount());
    summary += plan.Ok() ? QStringLiteral(" Nothing has been written yet.")
                         : QStringLiteral(" Mend the file and import it again; nothing has been written.");
  }
  lblImportSummary_->setText(summary);

  auto* buttons = QtChild<QHBoxLayout>();
  buttons->addStretch(1);
  btnImport_ = QtChild<QPushButton>(QStringLiteral("Import"), this);
  btnImport_->setObjectName(QStringLiteral("btnImport"));
  // Needs both a plan without problems and at least one row, so a file with no rows and no problem
  // still offers nothing to import.
  btnImport_->setEnabled(plan.Ok() && !plan.rows.empty());
  auto* cancel = QtChild<QPushButton>(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnImport_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(btnImport_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(620, 380);
}

}  // namespace ksl
