// The "Permission Groups" part of the Users dialog: the group tree tvGroup
// (groups, their links, drag to move or link, users dropped on a group
// become members) and the member list lvGroupUsers of the selected group.
// Every change goes to the database at once and marks "Groups.dat" for
// distribution.
//
// UI thread only; borrows the dialog (PeopleHost).
#pragma once

#include <QWidget>
#include <memory>

#include "console/core/groups_controller.h"
#include "console/core/groups_model.h"
#include "console/ui/people_common.h"

class QAction;
class QMenu;
class QPushButton;

namespace ksl {

class PeopleHost;
class UserListModel;
class UserFilterModel;

class GroupsPanel final : public QWidget {
  Q_OBJECT

 public:
  GroupsPanel(PeopleHost& host, QWidget* parent = nullptr);

  // Reads the groups again ("Reload"): the root selected and expanded.
  void Load();
  const TRoleGroupTree& Tree() const { return tree_; }
  // The row of the selected node (the root when none).
  int32_t SelectedNo() const;
  void SelectNode(int32_t no);
  void SelectRoot() { SelectNode(kRootGroupNo); }
  // The discipline names changed: the member list shows them again.
  void RefreshMembers();
  // Writes "Groups.dat" with the members as stored now. False, after a
  // message, when that failed.
  bool Distribute();

  // The operations of the buttons and menus, also for drops.
  void AddGroup();
  void ModifyGroup();
  void DeleteGroup();
  void DropGroup(int32_t dragged, int32_t target);
  void AddMembers(int32_t target, const std::vector<int32_t>& users);
  void RemoveSelectedMembers();

 signals:
  // The numbers for the status bar changed.
  void CountsChanged(int groups, int members);

 private:
  void Rebuild();
  void ShowMembers(bool reload);
  void EmitCounts();
  void UpdateMenus(QTreeWidgetItem* item);
  void Dropped(const PeopleDrag& drag, QTreeWidgetItem* target);
  // Allocates a row with the number mark kept beside Groups.dat.
  bool StoreNewRow(RoleGroupRow& row);
  PeopleTreeItem* ItemOf(int32_t no) const;

  PeopleHost& host_;
  GroupsController db_;
  TRoleGroupTree tree_;
  int32_t shown_group_ = -1;  // GrpNo whose members lvGroupUsers shows
  bool read_ok_ = false;      // the groups were read; only then is Groups.dat written

  PeopleTreeWidget* tvGroup_ = nullptr;
  PeopleListView* lvGroupUsers_ = nullptr;
  UserListModel* members_ = nullptr;
  UserFilterModel* members_view_ = nullptr;
  QPushButton* btnAddGroup_ = nullptr;
  QPushButton* btnModifyGroup_ = nullptr;
  QPushButton* btnDeleteGroup_ = nullptr;
  QMenu* popGroup_ = nullptr;
  QAction* actAddGroup_ = nullptr;
  QAction* actModifyGroup_ = nullptr;
  QAction* actDeleteGroup_ = nullptr;
  QAction* actReloadGroups_ = nullptr;
  QMenu* popGroupUsers_ = nullptr;
};

}  // namespace ksl
