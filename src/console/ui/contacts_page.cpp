/*
 * Holds two tab pages for a user picked elsewhere. ContactsPage shows one owner's contact list as
 * groups with their contacts beneath them and edits it through ContactsController on the host's
 * database, rebuilding the tree from list_ after each change. The page stays empty until ShowUser
 * sets an owner with a positive No. CoordinatePage lists the coordinator candidates of one user
 * with check boxes and saves the checked set. Both pages write and read preset files in their own
 * folder under the configuration directory.
 */
#include "console/ui/contacts_page.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <set>

#include "console/core/text_codec.h"
#include "console/ui/find_user_dialog.h"
#include "console/ui/main_window.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/people_host.h"
#include "console/ui/qt_child.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

ContactsPage::ContactsPage(PeopleHost& host, QWidget* parent) : QWidget(parent), host_(host), db_(host.Db()) {
  setObjectName(QStringLiteral("tsCommunication"));
  auto* layout = QtChild<QVBoxLayout>(this);
  tvBuddy_ = QtChild<PeopleTreeWidget>(this);
  tvBuddy_->setObjectName(QStringLiteral("tvBuddy"));
  tvBuddy_->setHeaderHidden(true);
  tvBuddy_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Drag is set up for contact nodes only, so groups are not dragged.
  tvBuddy_->SetDragKinds({kNodeContact});
  tvBuddy_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(tvBuddy_, 1);
  auto* buttons = QtChild<QHBoxLayout>();
  QPushButton* reload = MakeButton(this, buttons, "btnReloadContacts", QStringLiteral("Reload"));
  buttons->addStretch(1);
  QPushButton* save = MakeButton(this, buttons, "btnSaveContactPreset", QStringLiteral("Save Preset"));
  QPushButton* load = MakeButton(this, buttons, "btnLoadContactPreset", QStringLiteral("Load Preset"));
  layout->addLayout(buttons);

  popBuddy_ = QtChild<QMenu>(this);
  popBuddy_->setObjectName(QStringLiteral("popBuddy"));
  QAction* create = MakeAction(popBuddy_, "popCreateContactGroup", QStringLiteral("Create New Group"));
  actRenameGroup_ = MakeAction(popBuddy_, "popRenameContactGroup", QStringLiteral("Rename Group"));
  popBuddy_->addSeparator();
  actAddContact_ = MakeAction(popBuddy_, "popAddContact", QStringLiteral("Add New Contact"));
  QAction* approve = MakeAction(popBuddy_, "popApproveContact", QStringLiteral("Approve"));
  QAction* block = MakeAction(popBuddy_, "popBlockContact", QStringLiteral("Block"));
  popBuddy_->addSeparator();
  actDeleteContact_ = MakeAction(popBuddy_, "popDeleteContact", QStringLiteral("Delete"));
  QAction* reload_action = MakeAction(popBuddy_, "popReloadContacts", QStringLiteral("Reload"));

  connect(create, &QAction::triggered, this, &ContactsPage::CreateGroup);
  connect(actRenameGroup_, &QAction::triggered, this, &ContactsPage::RenameGroup);
  connect(actAddContact_, &QAction::triggered, this, &ContactsPage::AddContact);
  // Approve and Block both call SetStatus, each with the status it sets.
  connect(approve, &QAction::triggered, this, [this] { SetStatus(kContactApproved); });
  connect(block, &QAction::triggered, this, [this] { SetStatus(kContactBlocked); });
  connect(actDeleteContact_, &QAction::triggered, this, &ContactsPage::DeleteSelected);
  connect(reload_action, &QAction::triggered, this, &ContactsPage::Reload);
  connect(reload, &QPushButton::clicked, this, &ContactsPage::Reload);
  connect(save, &QPushButton::clicked, this, &ContactsPage::SavePreset);
  connect(load, &QPushButton::clicked, this, &ContactsPage::LoadPreset);
  // The menus follow both the current item and the selection, because Delete looks at either one.
  connect(tvBuddy_, &QTreeWidget::currentItemChanged, this, &ContactsPage::UpdateMenus);
  connect(tvBuddy_, &QTreeWidget::itemSelectionChanged, this, &ContactsPage::UpdateMenus);
  connect(tvBuddy_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // A right click keeps a selection that holds the node under the mouse.
    if (QTreeWidgetItem* item = tvBuddy_->itemAt(at); item != nullptr && !item->isSelected()) {
      tvBuddy_->setCurrentItem(item);
    }
    UpdateMenus();
    popBuddy_->popup(tvBuddy_->viewport()->mapToGlobal(at));
  });
  connect(tvBuddy_, &PeopleTreeWidget::PeopleDropped, this, &ContactsPage::DropContacts);
  // Run once at the start so the actions begin disabled on the empty tree.
  UpdateMenus();
}

void ContactsPage::ShowUser(const ContactOwner& owner) {
  owner_ = owner;
  Reload();
}

void ContactsPage::Reload() {
  // Cleared first, so a failed read or a missing owner leaves an empty tree.
  list_ = {};
  if (owner_.No > 0) {
    const DbValue<ContactsController::StoredList> stored = db_.ReadList(owner_.No);
    if (DbDone(this, stored))
      list_ = MakeContactList(stored.value.groups, stored.value.contacts, host_.Users());
  }
  Rebuild();
}

void ContactsPage::RefreshCaptions() { Rebuild(); }

void ContactsPage::Rebuild() {
  // Signals are blocked so that clearing and refilling the tree do not fire UpdateMenus for each
  // item; it runs once at the end.
  const QSignalBlocker block(tvBuddy_);
  tvBuddy_->clear();
  std::map<int32_t, PeopleTreeItem*> groups;
  for (const TMessengerGroup& group : list_.groups) {
    auto* item = QtChild<PeopleTreeItem>(kNodeDiscipline, group.No);
    item->setText(0, ShowText(group.Caption()));
    item->setIcon(0, PeopleImage(1));
    tvBuddy_->addTopLevelItem(item);
    groups[group.No] = item;
  }
  for (const TMyBuddy& contact : list_.contacts) {
    auto* item = QtChild<PeopleTreeItem>(kNodeContact, contact.No);
    item->setText(0, ShowText(ContactCaption(contact, host_.Users(), host_.CaptionMode())));
    item->setIcon(0, PeopleImage(ContactImageIndex(contact, host_.Users())));
    // A contact with no group, or with a GrpNo not found in list_.groups, goes to the top level.
    const auto group = contact.GrpNo > 0 ? groups.find(contact.GrpNo) : groups.end();
    if (group != groups.end()) {
      group->second->addChild(item);
    } else {
      tvBuddy_->addTopLevelItem(item);
    }
  }
  // Groups are expanded and sorted only after all their children are in; the top level then sorts
  // groups and loose contacts together by caption.
  for (auto& [no, item] : groups) {
    item->setExpanded(true);
    item->sortChildren(0, Qt::AscendingOrder);
  }
  tvBuddy_->invisibleRootItem()->sortChildren(0, Qt::AscendingOrder);
  UpdateMenus();
}

// A group gives its own number and a contact gives its parent's number; the result is 0 when
// group_only is set on a contact, when there is no current node, or for a top-level contact.
int32_t ContactsPage::CurrentGroup(bool group_only) const {
  const PeopleTreeItem* node = AsPeopleItem(tvBuddy_->currentItem());
  if (node == nullptr) return 0;
  if (node->Kind() == kNodeDiscipline) return node->No();
  if (group_only) return 0;
  const PeopleTreeItem* parent = AsPeopleItem(node->parent());
  return parent != nullptr ? parent->No() : 0;
}

void ContactsPage::UpdateMenus() {
  const bool on_group = CurrentGroup(true) > 0;
  actRenameGroup_->setEnabled(on_group);
  actAddContact_->setEnabled(on_group);
  // Delete is enabled when there is a current item or a non-empty selection.
  actDeleteContact_->setEnabled(tvBuddy_->currentItem() != nullptr || !tvBuddy_->selectedItems().isEmpty());
}

void ContactsPage::CreateGroup() {
  if (owner_.No <= 0) return;
  TfrmNameInfo dialog(QStringLiteral("Group"), {}, TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name();
  if (!DbDone(this, db_.AddGroup(owner_.No, name))) return;
  WriteLogNoThrow("Add Contact Group :" + name, kLogMid);
  Reload();
}

void ContactsPage::RenameGroup() {
  const int32_t group = CurrentGroup(true);
  if (group <= 0) return;
  std::string old_name;
  // The old name comes from list_ rather than from the tree, which shows the caption instead of
  // the name.
  for (const TMessengerGroup& item : list_.groups) {
    if (item.No == group) old_name = item.Name;
  }
  TfrmNameInfo dialog(QStringLiteral("Group"), ShowText(old_name), TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name(old_name);
  if (!DbDone(this, db_.RenameGroup(owner_.No, {group, name}))) return;
  WriteLogNoThrow("Modify Contact Group :" + name, kLogMid);
  Reload();
}

void ContactsPage::AddContact() {
  const int32_t group = CurrentGroup(true);
  if (group <= 0) return;
  TfrmFindUser dialog(host_.Users(), host_.CaptionMode(), host_.ExpandedDisciplines(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<const TMessengerUser*> chosen;
  for (const int32_t no : dialog.Chosen()) chosen.push_back(host_.Users().User(no));
  std::vector<ContactRow> rows = NewContacts(list_, owner_.No, group, chosen);
  // NewContacts decides which of the chosen users become rows; an empty result writes nothing.
  if (rows.empty()) return;
  if (!DbDone(this, db_.Add(owner_, rows))) return;
  Reload();
}

void ContactsPage::SetStatus(uint8_t status) {
  std::vector<int32_t> buddies;
  for (QTreeWidgetItem* item : tvBuddy_->selectedItems()) {
    const PeopleTreeItem* node = AsPeopleItem(item);
    if (node == nullptr || node->Kind() != kNodeContact) continue;
    for (const TMyBuddy& contact : list_.contacts) {
      // Only contacts whose status differs are collected, so approving a contact that is already
      // approved writes nothing.
      if (contact.No == node->No() && contact.Status != status) buddies.push_back(contact.No);
    }
  }
  if (buddies.empty()) return;
  if (!DbDone(this, db_.SetStatus(owner_.No, buddies, status))) return;
  Reload();
}

void ContactsPage::DeleteSelected() {
  std::vector<int32_t> buddies;
  std::vector<int32_t> groups;
  for (QTreeWidgetItem* item : tvBuddy_->selectedItems()) {
    const PeopleTreeItem* node = AsPeopleItem(item);
    if (node == nullptr) continue;
    (node->Kind() == kNodeContact ? buddies : groups).push_back(node->No());
  }
  if (buddies.empty() && groups.empty()) return;
  if (!DbDone(this, db_.Delete(owner_.No, buddies, groups))) return;
  Reload();
}

void ContactsPage::DropContacts(const PeopleDrag& drag, QTreeWidgetItem* target) {
  const PeopleTreeItem* onto = AsPeopleItem(target);
  // Drags from any other tree are ignored, and no message is shown.
  if (drag.source != tvBuddy_->objectName().toStdString()) return;
  int32_t group = 0;
  // A drop on a group moves into that group, and a drop on a contact moves into that contact's
  // group; a top-level contact or empty space gives 0, which is refused below.
  if (onto != nullptr && onto->Kind() == kNodeDiscipline) group = onto->No();
  if (onto != nullptr && onto->Kind() == kNodeContact) {
    const PeopleTreeItem* parent = AsPeopleItem(target->parent());
    group = parent != nullptr ? parent->No() : 0;
  }
  std::vector<int32_t> moving;
  for (const PeopleDragNode& node : drag.nodes) {
    if (node.kind != kNodeContact) continue;
    for (const TMyBuddy& contact : list_.contacts) {
      // Contacts already in the target group are left out: dragging two contacts of group 3 onto
      // group 3 leaves nothing to move, and the move is refused.
      if (contact.No == node.no && contact.GrpNo != group) moving.push_back(contact.No);
    }
  }
  if (group <= 0 || moving.empty()) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Cannot move."), QMessageBox::Critical);
    return;
  }
  // Reload runs even after a failed move, so the tree matches the stored list.
  DbDone(this, db_.Move(owner_.No, moving, group));
  Reload();
}

QString ContactsPage::PresetFolder() const {
  return ShowText(host_.Main().ConfigDir()) + QStringLiteral("COMMUNICATION/");
}

void ContactsPage::SavePreset() {
  if (owner_.No <= 0) return;
  const TMessengerUser* user = host_.Users().User(owner_.No);
  const QString path = host_.PickFile(
      {true, QStringLiteral("Contact Preset"), QStringLiteral("Contact Preset (*.usr);;All (*.*)"),
       PresetFolder(), QStringLiteral("usr"), user != nullptr ? ShowText(user->Name) : QString()});
  if (path.isEmpty()) return;
  WritePreset(this, path, ContactListFileBytes(list_));
}

void ContactsPage::LoadPreset() {
  if (owner_.No <= 0) return;
  if (AskQuestion(this, QStringLiteral("Warning"),
                  QStringLiteral("Would you like to load Contact List\nYou will lose current Contact List"),
                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning) != QMessageBox::Ok) {
    return;
  }
  const QString path = host_.PickFile({false,
                                       QStringLiteral("Contact Preset"),
                                       QStringLiteral("Contact Preset (*.usr);;All (*.*)"),
                                       PresetFolder(),
                                       QStringLiteral("usr"),
                                       {}});
  if (path.isEmpty()) return;
  // Checked whole before anything is cleared: a refused file leaves the list as it was.
  const std::optional<ContactList> file = ReadPreset(this, path, &ParseContactListFile);
  if (!file) return;
  // ContactsToLoad fits the file's list to this owner and the known users before it replaces the
  // stored list.
  const ContactList load = ContactsToLoad(*file, owner_.No, host_.Users());
  ContactsController::StoredList stored;
  for (const TMessengerGroup& group : load.groups) stored.groups.push_back({group.No, group.Name});
  for (const TMyBuddy& contact : load.contacts) stored.contacts.push_back(contact.Row());
  if (!DbDone(this, db_.ReplaceList(owner_, stored))) return;
  WriteLogNoThrow("Load Contact List :" + owner_.ID, kLogMid);
  Reload();
}

CoordinatePage::CoordinatePage(PeopleHost& host, QWidget* parent)
    : QWidget(parent), host_(host), db_(host.Db()) {
  setObjectName(QStringLiteral("tsCoordinate"));
  auto* layout = QtChild<QVBoxLayout>(this);
  lvCoordinator_ = QtChild<QTreeWidget>(this);
  lvCoordinator_->setObjectName(QStringLiteral("lvCoordinator"));
  lvCoordinator_->setHeaderLabels({QStringLiteral("Coordinators")});
  lvCoordinator_->setRootIsDecorated(false);
  layout->addWidget(lvCoordinator_, 1);
  auto* buttons = QtChild<QHBoxLayout>();
  QPushButton* save = MakeButton(this, buttons, "btnSaveCoordinators", QStringLiteral("Save"));
  QPushButton* toggle =
      MakeButton(this, buttons, "btnToggleCoordinators", QStringLiteral("Toggle check boxes"));
  buttons->addStretch(1);
  QPushButton* save_preset = MakeButton(this, buttons, "btnSaveCoordPreset", QStringLiteral("Save Preset"));
  QPushButton* load_preset = MakeButton(this, buttons, "btnLoadCoordPreset", QStringLiteral("Load Preset"));
  layout->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, &CoordinatePage::Save);
  connect(toggle, &QPushButton::clicked, this, &CoordinatePage::Toggle);
  connect(save_preset, &QPushButton::clicked, this, &CoordinatePage::SavePreset);
  connect(load_preset, &QPushButton::clicked, this, &CoordinatePage::LoadPreset);
}

void CoordinatePage::ShowUser(int32_t user, const std::string& user_id) {
  user_ = user;
  user_id_ = user_id;
  lvCoordinator_->clear();
  if (user <= 0) return;
  const DbValue<ContactsController::Coordinators> read = db_.ReadCoordinators(user);
  if (!DbDone(this, read)) return;
  // The chosen numbers go into a set for the check lookups below.
  const std::set<int32_t> checked(read.value.chosen.begin(), read.value.chosen.end());
  for (const int32_t no : read.value.candidates) {
    // Only those the discipline tree shows.
    const TMessengerUser* candidate = host_.Users().User(no);
    // The user is never offered as their own coordinator.
    if (candidate == nullptr || no == user) continue;
    auto* item = QtChild<PeopleTreeItem>(kNodeUser, no);
    item->setText(0, ShowText(candidate->Caption(host_.CaptionMode())));
    item->setIcon(0, PeopleImage(UserImageIndex(candidate->State)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, checked.count(no) != 0 ? Qt::Checked : Qt::Unchecked);
    lvCoordinator_->addTopLevelItem(item);
  }
  // Rows are sorted by caption once all of them are in.
  lvCoordinator_->invisibleRootItem()->sortChildren(0, Qt::AscendingOrder);
}

std::vector<int32_t> CoordinatePage::Checked() const {
  std::vector<int32_t> checked;
  for (int i = 0; i < lvCoordinator_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvCoordinator_->topLevelItem(i);
    // Only ShowUser adds rows, and each one is a PeopleTreeItem with its user number.
    if (item->checkState(0) == Qt::Checked) checked.push_back(AsPeopleItem(item)->No());
  }
  return checked;
}

void CoordinatePage::Save() {
  if (user_ <= 0) return;
  const std::vector<int32_t> checked = Checked();
  // Saves the checked numbers of the rows now shown.
  if (!DbDone(this, db_.SaveCoordinators(user_, checked))) return;
  WriteLogNoThrow("Modify Coordinators :" + user_id_, kLogMid);
}

void CoordinatePage::Toggle() {
  for (int i = 0; i < lvCoordinator_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvCoordinator_->topLevelItem(i);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

QString CoordinatePage::PresetFolder() const {
  return ShowText(host_.Main().ConfigDir()) + QStringLiteral("COORDINATOR/");
}

void CoordinatePage::SavePreset() {
  if (user_ <= 0) return;
  const QString path = host_.PickFile({true,
                                       QStringLiteral("Coordinators Preset"),
                                       QStringLiteral("Coordinators Preset (*.coord);;All (*.*)"),
                                       PresetFolder(),
                                       QStringLiteral("coord"),
                                       {}});
  if (path.isEmpty()) return;
  // The preset stores the checked user numbers, not the rows.
  WritePreset(this, path, CoordinatorFileBytes(Checked()));
}

void CoordinatePage::LoadPreset() {
  if (user_ <= 0) return;
  const QString path = host_.PickFile({false,
                                       QStringLiteral("Coordinators Preset"),
                                       QStringLiteral("Coordinators Preset (*.coord);;All (*.*)"),
                                       PresetFolder(),
                                       QStringLiteral("coord"),
                                       {}});
  if (path.isEmpty()) return;
  const std::optional<std::vector<int32_t>> file = ReadPreset(this, path, &ParseCoordinatorFile);
  if (!file) return;
  // Loading only sets the check boxes, and nothing is saved until Save; numbers in the file with
  // no row here are ignored.
  const std::set<int32_t> listed(file->begin(), file->end());
  for (int i = 0; i < lvCoordinator_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvCoordinator_->topLevelItem(i);
    item->setCheckState(0, listed.count(AsPeopleItem(item)->No()) != 0 ? Qt::Checked : Qt::Unchecked);
  }
}

}  // namespace ksl
