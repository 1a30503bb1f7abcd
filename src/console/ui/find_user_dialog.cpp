/*
 * Shows the users in a tree built by `DisciplineTreeBinding` with the given caption mode and
 * expanded nodes. The user may select several entries. OK collects the numbers of the selected
 * user nodes and refuses an empty result.
 */
#include "console/ui/find_user_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "console/ui/discipline_tree.h"
#include "console/ui/main_window.h"
#include "console/ui/qt_child.h"

namespace ksl {

TfrmFindUser::TfrmFindUser(const TMessengerTree& users, UserCaptionMode mode,
                           const std::set<int32_t>& expanded, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmFindUser"));
  setWindowTitle(QStringLiteral("Find User"));
  auto* layout = QtChild<QVBoxLayout>(this);
  tvFindUser_ = QtChild<QTreeWidget>(this);
  tvFindUser_->setObjectName(QStringLiteral("tvFindUser"));
  tvFindUser_->setHeaderHidden(true);
  tvFindUser_->setUniformRowHeights(true);
  tvFindUser_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(tvFindUser_, 1);
  auto* binding = QtChild<DisciplineTreeBinding>(tvFindUser_, users, this);
  binding->SetMode(mode);
  binding->Rebuild(expanded);

  connect(AddOkCancel(this, layout), &QPushButton::clicked, this, &TfrmFindUser::BtnOkClick);
  connect(tvFindUser_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const PeopleTreeItem* node = AsPeopleItem(item);
    // A double-click on a user node runs the same check as OK, so every selected user is returned,
    // not only the clicked one.
    if (node != nullptr && node->Kind() == kNodeUser) BtnOkClick();
  });
  resize(320, 420);
}

void TfrmFindUser::BtnOkClick() {
  // The list is rebuilt on each OK, so numbers from a refused attempt are not kept.
  chosen_.clear();
  for (QTreeWidgetItemIterator it(tvFindUser_, QTreeWidgetItemIterator::Selected); *it != nullptr; ++it) {
    const PeopleTreeItem* node = AsPeopleItem(*it);
    // Selected nodes that are not users are skipped.
    if (node != nullptr && node->Kind() == kNodeUser) chosen_.push_back(node->No());
  }
  if (chosen_.empty()) {
    // With no user selected, an error is shown and the dialog stays open.
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please select users"), QMessageBox::Critical);
    return;
  }
  accept();
}

}  // namespace ksl
