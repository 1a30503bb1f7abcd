/*
 * Drives the permission group pane: a tree of groups and links on the left, the member list of the
 * current group on the right, and buttons and context menus that call the same slots. tree_ holds
 * the groups in memory. Each change goes through db_ first and is applied to tree_ and the widgets
 * only when DbDone returns true; then Rebuild redraws the tree and host_.MarkGroupsChanged is
 * called. The current tree item drives the rest: a change updates the enabled menus and calls
 * ShowMembers, which reads members by the group's GrpNo and caches that number in shown_group_.
 * Load must succeed before Distribute will write the groups file.
 */
#include "console/ui/groups_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "console/core/text_codec.h"
#include "console/core/user_list_model.h"
#include "console/ui/main_window.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/people_host.h"
#include "console/ui/qt_child.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl {

GroupsPanel::GroupsPanel(PeopleHost& host, QWidget* parent) : QWidget(parent), host_(host), db_(host.Db()) {
  setObjectName(QStringLiteral("pnlGroups"));
  auto* layout = QtChild<QHBoxLayout>(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* splitter = QtChild<QSplitter>(Qt::Horizontal, this);
  layout->addWidget(splitter);

  auto* left = QtChild<QWidget>(splitter);
  auto* left_layout = QtChild<QVBoxLayout>(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  left_layout->addWidget(QtChild<QLabel>(QStringLiteral("Groups :"), left));
  tvGroup_ = QtChild<PeopleTreeWidget>(left);
  tvGroup_->setObjectName(QStringLiteral("tvGroup"));
  tvGroup_->setHeaderHidden(true);
  tvGroup_->SetDragKinds({kDragGroupRow});
  tvGroup_->setSelectionMode(QAbstractItemView::SingleSelection);
  tvGroup_->setContextMenuPolicy(Qt::CustomContextMenu);
  left_layout->addWidget(tvGroup_, 1);
  auto* buttons = QtChild<QHBoxLayout>();
  btnAddGroup_ = MakeButton(left, buttons, "btnAddGroup", QStringLiteral("Add Permission Group"));
  btnModifyGroup_ = MakeButton(left, buttons, "btnModifyGroup", QStringLiteral("Modify Permission Group"));
  btnDeleteGroup_ = MakeButton(left, buttons, "btnDeleteGroup", QStringLiteral("Delete Permission Group"));
  left_layout->addLayout(buttons);

  auto* right = QtChild<QWidget>(splitter);
  auto* right_layout = QtChild<QVBoxLayout>(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->addWidget(
      QtChild<QLabel>(QStringLiteral("Members in permission group (Drag & Drop users to add)"), right));
  // The model gets a lookup from a unit number to a group name in host_'s user tree; it returns an
  // empty string when there is no such group.
  members_ = QtChild<UserListModel>(
      "lvGroupUsers",
      [this](int32_t unit) {
        const TMessengerGroup* group = host_.Users().Group(unit);
        return group != nullptr ? group->Name : std::string();
      },
      this);
  // The view shows members_ through members_view_, and the sorting enabled below goes through it,
  // starting on the id column in ascending order.
  members_view_ = QtChild<UserFilterModel>(this);
  members_view_->setSourceModel(members_);
  lvGroupUsers_ = QtChild<PeopleListView>(right);
  lvGroupUsers_->setObjectName(QStringLiteral("lvGroupUsers"));
  lvGroupUsers_->setToolTip(
      QStringLiteral("Please drag & drop users here to add them into the selected group"));
  lvGroupUsers_->setModel(members_view_);
  lvGroupUsers_->setRootIsDecorated(false);
  lvGroupUsers_->setUniformRowHeights(true);
  lvGroupUsers_->setSortingEnabled(true);
  lvGroupUsers_->sortByColumn(UserListModel::kId, Qt::AscendingOrder);
  lvGroupUsers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvGroupUsers_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvGroupUsers_->setContextMenuPolicy(Qt::CustomContextMenu);
  right_layout->addWidget(lvGroupUsers_, 1);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);

  popGroup_ = QtChild<QMenu>(this);
  popGroup_->setObjectName(QStringLiteral("popGroup"));
  actAddGroup_ = MakeAction(popGroup_, "popAddGroup", QStringLiteral("Add Group"));
  actModifyGroup_ = MakeAction(popGroup_, "popModifyGroup", QStringLiteral("Modify Group"));
  actDeleteGroup_ = MakeAction(popGroup_, "popDeleteGroup", QStringLiteral("Delete Group"));
  popGroup_->addSeparator();
  actReloadGroups_ = MakeAction(popGroup_, "popReloadGroups", QStringLiteral("Reload"));
  popGroupUsers_ = QtChild<QMenu>(this);
  popGroupUsers_->setObjectName(QStringLiteral("popGroupUsers"));
  QAction* remove = MakeAction(popGroupUsers_, "popDeleteMembers", QStringLiteral("Delete"));
  QAction* select_all = MakeAction(popGroupUsers_, "popSelectAllMembers", QStringLiteral("Select All"));
  QAction* reload = MakeAction(popGroupUsers_, "popReloadMembers", QStringLiteral("Reload"));

  connect(btnAddGroup_, &QPushButton::clicked, this, &GroupsPanel::AddGroup);
  connect(btnModifyGroup_, &QPushButton::clicked, this, &GroupsPanel::ModifyGroup);
  connect(btnDeleteGroup_, &QPushButton::clicked, this, &GroupsPanel::DeleteGroup);
  connect(actAddGroup_, &QAction::triggered, this, &GroupsPanel::AddGroup);
  connect(actModifyGroup_, &QAction::triggered, this, &GroupsPanel::ModifyGroup);
  connect(actDeleteGroup_, &QAction::triggered, this, &GroupsPanel::DeleteGroup);
  connect(actReloadGroups_, &QAction::triggered, this, &GroupsPanel::Load);
  connect(remove, &QAction::triggered, this, &GroupsPanel::RemoveSelectedMembers);
  connect(select_all, &QAction::triggered, lvGroupUsers_, &QTreeView::selectAll);
  // Passes true so the members are read again even when shown_group_ already matches the current
  // group.
  connect(reload, &QAction::triggered, this, [this] { ShowMembers(true); });
  // Each change of current item resets the buttons and menus and refreshes the member list.
  // ShowMembers(false) skips the read when the new node maps to the group already shown, for
  // example when moving from a group to one of its links.
  connect(tvGroup_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    UpdateMenus(current);
    ShowMembers(false);
  });
  // A right-click first makes the item under the cursor current, which fires the handler above, so
  // the menu acts on it. On empty space the menus are set for no group, so only Reload is enabled.
  connect(tvGroup_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = tvGroup_->itemAt(at);
    if (item != nullptr) tvGroup_->setCurrentItem(item);
    UpdateMenus(item);
    actReloadGroups_->setEnabled(true);
    popGroup_->popup(tvGroup_->viewport()->mapToGlobal(at));
  });
  connect(lvGroupUsers_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popGroupUsers_->popup(lvGroupUsers_->viewport()->mapToGlobal(at)); });
  connect(tvGroup_, &PeopleTreeWidget::PeopleDropped, this, &GroupsPanel::Dropped);
  // Users dropped on the member list join the current group (the root when none is current); nodes
  // in the drag that are not users are ignored.
  connect(lvGroupUsers_, &PeopleListView::PeopleDropped, this, [this](const PeopleDrag& drag) {
    std::vector<int32_t> users;
    for (const PeopleDragNode& node : drag.nodes) {
      if (node.kind == kNodeUser) users.push_back(node.no);
    }
    AddMembers(SelectedNo(), users);
  });
  // Keeps a group's icon in step with expand and collapse. The image index depends on whether the
  // node is a link and whether it is open, the same rule Rebuild uses.
  const auto expanded_icon = [this](QTreeWidgetItem* item, bool expanded) {
    const PeopleTreeItem* node = AsPeopleItem(item);
    const TRoleGroup* group = node != nullptr ? tree_.Node(node->No()) : nullptr;
    if (group != nullptr) item->setIcon(0, PeopleImage((group->IsLink() ? 10 : 8) + (expanded ? 1 : 0)));
  };
  connect(tvGroup_, &QTreeWidget::itemExpanded, this,
          [expanded_icon](QTreeWidgetItem* item) { expanded_icon(item, true); });
  connect(tvGroup_, &QTreeWidget::itemCollapsed, this,
          [expanded_icon](QTreeWidgetItem* item) { expanded_icon(item, false); });
  // Draws whatever tree_ holds at construction; only Load reads the groups from the database.
  Rebuild();
}

// Walks every item in the tree depth first and returns the first node with that number, or null.
PeopleTreeItem* GroupsPanel::ItemOf(int32_t no) const {
  for (QTreeWidgetItemIterator it(tvGroup_); *it != nullptr; ++it) {
    PeopleTreeItem* node = AsPeopleItem(*it);
    if (node != nullptr && node->No() == no) return node;
  }
  return nullptr;
}

int32_t GroupsPanel::SelectedNo() const {
  const PeopleTreeItem* node = AsPeopleItem(tvGroup_->currentItem());
  return node != nullptr ? node->No() : kRootGroupNo;
}

void GroupsPanel::SelectNode(int32_t no) {
  if (PeopleTreeItem* item = ItemOf(no)) tvGroup_->setCurrentItem(item);
}

// If DbDone returns false, tree_ keeps its old content and read_ok_ stays false, so Distribute
// refuses. On success the cached member state is cleared before Rebuild, so the next ShowMembers
// reads again.
void GroupsPanel::Load() {
  DbValue<std::vector<RoleGroupRow>> rows = db_.ReadGroups();
  read_ok_ = DbDone(this, rows);
  if (!read_ok_) return;
  tree_.Build(rows.value);
  shown_group_ = -1;
  members_->SetUsers({});
  Rebuild();
  tvGroup_->expandAll();
  SelectRoot();
}

// Recreates every tree item from tree_ but keeps the user's view: the current node and the set of
// expanded nodes are collected by number first and reapplied to the new items.
void GroupsPanel::Rebuild() {
  const int32_t selected = tvGroup_->currentItem() != nullptr ? SelectedNo() : kRootGroupNo;
  std::set<int32_t> expanded;
  for (QTreeWidgetItemIterator it(tvGroup_); *it != nullptr; ++it) {
    if ((*it)->isExpanded()) expanded.insert(AsPeopleItem(*it)->No());
  }
  // Blocking signals stops clear and the re-adds from firing currentItemChanged, which would read
  // members again, or itemExpanded. UpdateMenus is therefore called by hand at the end.
  const QSignalBlocker block(tvGroup_);
  tvGroup_->clear();
  // Adds parents before children, and sets a node's expanded state only after its children exist.
  std::function<void(QTreeWidgetItem*, int32_t)> add = [&](QTreeWidgetItem* parent, int32_t no) {
    const TRoleGroup* group = tree_.Node(no);
    auto* item = QtChild<PeopleTreeItem>(kDragGroupRow, no);
    item->setText(0, ShowText(group->Name));
    const bool open = expanded.count(no) != 0;
    item->setIcon(0, PeopleImage((group->IsLink() ? 10 : 8) + (open ? 1 : 0)));
    if (parent != nullptr) {
      parent->addChild(item);
    } else {
      tvGroup_->addTopLevelItem(item);
    }
    for (const int32_t child : tree_.Children(no)) add(item, child);
    item->setExpanded(open);
  };
  add(nullptr, kRootGroupNo);
  // If the old current node is gone, for example just deleted, the root becomes current.
  PeopleTreeItem* current = ItemOf(selected);
  tvGroup_->setCurrentItem(current != nullptr ? current : ItemOf(kRootGroupNo));
  UpdateMenus(tvGroup_->currentItem());
  EmitCounts();
}

// Counts real groups only: links and nodes numbered up to kEveryoneGroupNo are left out. For
// example, groups A and B plus a link to A under B report 2.
void GroupsPanel::EmitCounts() {
  int groups = 0;
  for (const int32_t no : tree_.PreOrder())
    groups += tree_.Node(no)->IsLink() || no <= kEveryoneGroupNo ? 0 : 1;
  emit CountsChanged(groups, members_->rowCount());
}

// Add needs a node that is neither the Everyone node nor a link. Delete needs a node above
// kEveryoneGroupNo that has no children. Modify needs a node above kEveryoneGroupNo that is not a
// link. With no item, all three actions are off but the Add button stays on, and AddGroup then
// falls back to the root through SelectedNo.
void GroupsPanel::UpdateMenus(QTreeWidgetItem* item) {
  const PeopleTreeItem* node = AsPeopleItem(item);
  const TRoleGroup* group = node != nullptr ? tree_.Node(node->No()) : nullptr;
  const bool special = group == nullptr || group->No <= kEveryoneGroupNo;
  const bool can_add = group != nullptr && group->No != kEveryoneGroupNo && !group->IsLink();
  const bool can_delete = !special && !tree_.HasChildren(group->No);
  const bool can_modify = !special && !group->IsLink();
  for (auto [action, button, enabled] : {std::tuple{actAddGroup_, btnAddGroup_, can_add},
                                         std::tuple{actDeleteGroup_, btnDeleteGroup_, can_delete},
                                         std::tuple{actModifyGroup_, btnModifyGroup_, can_modify}}) {
    action->setEnabled(enabled);
    button->setEnabled(enabled || (group == nullptr && action == actAddGroup_));
  }
}

// The list is keyed by GrpNo, not by tree row, so a link and its source show the same members.
// Nodes numbered up to kEveryoneGroupNo map to -1.
void GroupsPanel::ShowMembers(bool reload) {
  const TRoleGroup* group = tree_.Node(SelectedNo());
  const int32_t identity = group != nullptr && group->No > kEveryoneGroupNo ? group->GrpNo : -1;
  if (identity == shown_group_ && !reload) return;
  shown_group_ = identity;
  std::vector<TUserRec> members;
  if (identity > kEveryoneGroupNo) {
    DbValue<std::vector<TUserRec>> read = db_.ReadMembers(identity);
    // When the read fails the list is emptied, but shown_group_ already holds the new number, so
    // ShowMembers(false) for the same group does not retry; Reload does.
    if (DbDone(this, read)) members = std::move(read.value);
  }
  members_->SetUsers(std::move(members));
  EmitCounts();
}

void GroupsPanel::RefreshMembers() { members_->RefreshDisciplines(); }

// New rows are numbered no lower than the mark kept in the data directory, and the mark is then
// raised to the new number. If raising it fails, this logs and warns but still returns true,
// because the row is already stored. row is overwritten with the stored row, so the caller gets
// the assigned numbers.
bool GroupsPanel::StoreNewRow(RoleGroupRow& row) {
  const std::string& data_dir = host_.Main().data_dir;
  const int32_t floor = ReadGroupNumberMark(data_dir);
  const DbValue<RoleGroupRow> stored = db_.AddGroup(row, floor);
  if (!DbDone(this, stored)) return false;
  row = stored.value;
  if (!RaiseGroupNumberMark(data_dir, row.No)) {
    WriteLogNoThrow("Cannot keep the highest permission group number in " + data_dir, kLogError);
    ShowMessage(this, QStringLiteral("Warning"),
                QStringLiteral("Cannot write the group number file in\n") + ShowText(data_dir) +
                    QStringLiteral("\nA deleted group's number could be given out again."),
                QMessageBox::Warning);
  }
  return true;
}

// The new group goes under the current node, one level deeper than it; AddGroupProblem can refuse
// that parent with a message, which is shown.
void GroupsPanel::AddGroup() {
  const TRoleGroup* parent = tree_.Node(SelectedNo());
  if (parent == nullptr) return;
  if (const std::string problem = TRoleGroupTree::AddGroupProblem(*parent); !problem.empty()) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
    return;
  }
  TfrmNameInfo dialog(QStringLiteral("Group"), {}, TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The numbers start at zero; StoreNewRow replaces row with the row as stored.
  RoleGroupRow row{0, 0, parent->No, tree_.Depth(parent->No) + 1, dialog.Name()};
  if (!StoreNewRow(row)) return;
  tree_.AddRow(row);
  Rebuild();
  // Expands the parent so the new child is visible.
  if (PeopleTreeItem* item = ItemOf(row.PNo)) item->setExpanded(true);
  host_.MarkGroupsChanged();
  WriteLogNoThrow("Add Group :" + row.Name, kLogMid);
}

// Only plain groups above kEveryoneGroupNo can be renamed. The database rename is keyed by GrpNo,
// the number a link shares with its source.
void GroupsPanel::ModifyGroup() {
  const TRoleGroup* group = tree_.Node(SelectedNo());
  if (group == nullptr || group->No <= kEveryoneGroupNo || group->IsLink()) return;
  const std::string old_name = group->Name;
  const int32_t identity = group->GrpNo;
  TfrmNameInfo dialog(QStringLiteral("Group"), ShowText(old_name), TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name(old_name);
  if (!DbDone(this, db_.RenameGroup(identity, name))) return;
  tree_.Rename(identity, name);
  Rebuild();
  host_.MarkGroupsChanged();
  WriteLogNoThrow("Modify Group :" + name, kLogMid);
}

// A node with children is refused, so groups are removed only as leaves.
void GroupsPanel::DeleteGroup() {
  const TRoleGroup* group = tree_.Node(SelectedNo());
  if (group == nullptr || group->No <= kEveryoneGroupNo) return;
  if (tree_.HasChildren(group->No)) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please delete sub groups first"),
                QMessageBox::Critical);
    return;
  }
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to delete?")) !=
      QMessageBox::Yes) {
    return;
  }
  // The node is copied so that the name and numbers used after tree_.Remove don't rely on the node
  // that Remove takes out.
  const TRoleGroup deleted = *group;
  // Selecting the parent first fires the current-item handler, so the pane shows the parent even
  // if the delete then fails.
  SelectNode(tree_.ParentOf(deleted.No));
  if (!DbDone(this, db_.DeleteRow(deleted.No, deleted.GrpNo, deleted.IsLink()))) return;
  tree_.Remove(deleted.No);
  Rebuild();
  // Forces a read for the node that is now current.
  ShowMembers(true);
  host_.MarkGroupsChanged();
  WriteLogNoThrow("Delete Group :" + deleted.Name, kLogMid);
}

// CheckDrop decides among three outcomes: a refusal (its message is shown), a forced move, or a
// choice for the user, where Yes moves and any other answer adds a link.
void GroupsPanel::DropGroup(int32_t dragged, int32_t target) {
  const GroupDropCheck check = tree_.CheckDrop(dragged, target);
  if (check.action == GroupDrop::kRefused) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(check.message), QMessageBox::Critical);
    return;
  }
  const bool move =
      check.action == GroupDrop::kMove ||
      AskQuestion(this, QStringLiteral("Question"),
                  QStringLiteral("Would you like to move?\r\n(Yes:Move, No:Add Link)")) == QMessageBox::Yes;
  if (move) {
    // The steps computed for the moved subtree are written together with the move, and tree_
    // changes only after the database accepts them.
    const std::vector<RoleGroupStep> steps = tree_.StepsAfterMove(dragged, target);
    if (!DbDone(this, db_.MoveGroup(dragged, target, steps))) return;
    tree_.Move(dragged, target);
  } else {
    const TRoleGroup* from = tree_.Node(dragged);
    const TRoleGroup* onto = tree_.Node(target);
    // A link can't be placed under the root, be made from a link, or be placed under a link.
    if (target == kRootGroupNo || from->IsLink() || onto->IsLink()) {
      ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Cannot move or add"), QMessageBox::Critical);
      return;
    }
    // The link row carries the dragged group's GrpNo and name, so it shows the same members as its
    // source.
    RoleGroupRow row{0, from->GrpNo, target, tree_.Depth(target) + 1, from->Name};
    if (!StoreNewRow(row)) return;
    tree_.AddRow(row);
    WriteLogNoThrow("Add Link Group", kLogMid);
  }
  Rebuild();
  // Expands the drop target so the moved node or the new link is visible.
  if (PeopleTreeItem* item = ItemOf(target)) item->setExpanded(true);
  host_.MarkGroupsChanged();
}

// Checks run in order: first the target (AddMembersProblem), then an empty user list, which
// reports "Please select users". Members are stored under the target's GrpNo.
void GroupsPanel::AddMembers(int32_t target, const std::vector<int32_t>& users) {
  if (const std::string problem = tree_.AddMembersProblem(target); !problem.empty()) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
    return;
  }
  if (users.empty()) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please select users"), QMessageBox::Critical);
    return;
  }
  const int32_t identity = tree_.Node(target)->GrpNo;
  if (!DbDone(this, db_.AddMembers(identity, users))) return;
  host_.MarkGroupsChanged();
  // If the target is already current, its members are read again; otherwise selecting it makes the
  // change handler load them.
  if (SelectedNo() == target) {
    ShowMembers(true);
  } else {
    SelectNode(target);
  }
}

// Works on shown_group_, the group whose list is on screen, not on the tree's current item, and
// does nothing when no real group is shown. Rows leave members_ only after the database has
// removed them.
void GroupsPanel::RemoveSelectedMembers() {
  const std::vector<int32_t> users = SelectedUserNos(lvGroupUsers_);
  if (users.empty() || shown_group_ <= kEveryoneGroupNo) return;
  const int32_t identity = shown_group_;
  if (!DbDone(this, db_.RemoveMembers(identity, users))) return;
  for (auto it = users.rbegin(); it != users.rend(); ++it) members_->RemoveUser(*it);
  host_.MarkGroupsChanged();
  EmitCounts();
}

// A drag whose source is this tree is a group move or link and uses only its first node. A drag
// from any other source is treated as users joining the group they were dropped on.
void GroupsPanel::Dropped(const PeopleDrag& drag, QTreeWidgetItem* target) {
  const PeopleTreeItem* onto = AsPeopleItem(target);
  if (onto == nullptr || drag.nodes.empty()) return;
  if (drag.source == tvGroup_->objectName().toStdString()) {
    DropGroup(drag.nodes.front().no, onto->No());
    return;
  }
  std::vector<int32_t> users;
  for (const PeopleDragNode& node : drag.nodes) {
    if (node.kind == kNodeUser) users.push_back(node.no);
  }
  AddMembers(onto->No(), users);
}

// Groups.dat is written from tree_ and every stored membership pair. The write is refused when the
// groups were never read, so an empty tree can't replace the file.
bool GroupsPanel::Distribute() {
  if (!read_ok_) {
    ShowMessage(this, QStringLiteral("Error"),
                QStringLiteral("The permission groups could not be read; Groups.dat was left as it was"),
                QMessageBox::Critical);
    return false;
  }
  const DbValue<std::vector<std::pair<int32_t, int32_t>>> memberships = db_.ReadAllMemberships();
  if (!DbDone(this, memberships)) return false;
  const std::string path = host_.Main().GroupsFile();
  if (!DistributeGroups(tree_, memberships.value, path)) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Cannot write\n") + ShowText(path),
                QMessageBox::Critical);
    return false;
  }
  WriteLogNoThrow("Distribute Permission Groups", kLogMid);
  return true;
}

}  // namespace ksl
