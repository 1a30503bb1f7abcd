// The "Users" dialog ("&User Accounts..."): the discipline tree with its
// users, the user list (search over ID, name and e-mail, sortable columns,
// CSV export and import), a user's details ("General"), favourites,
// contacts and coordinators, and the permission groups below. Changes go
// to the database at once (the General page on leaving it or "Save Now");
// "Users.dat" and "Groups.dat" are written again when they changed, on
// "Distribute" or when the dialog closes.
//
// Works on the database with the main service's settings, a connection per
// operation, off the window's thread. UI thread only.
#pragma once

#include <QDate>
#include <QDialog>
#include <map>
#include <memory>

#include "console/core/console_db_runner.h"
#include "console/core/messenger_tree.h"
#include "console/core/users_controller.h"
#include "console/ui/people_host.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace ksl {

class ContactsPage;
class CoordinatePage;
class DisciplineTreeBinding;
class FavouritesPage;
class GroupsPanel;
class UserFilterModel;
class UserListModel;

class TfrmUsers final : public QDialog, public PeopleHost {
  Q_OBJECT

 public:
  // Borrows the main service's configuration for its whole life.
  explicit TfrmUsers(const TSvrMainConfig& main, QWidget* parent = nullptr);
  ~TfrmUsers() override;

  // Reads everything (done when the dialog is first shown).
  void Load();
  void SetFilePicker(FilePicker picker) { pick_file_ = std::move(picker); }

  bool UsersChanged() const { return users_changed_; }
  bool GroupsChanged() const { return groups_changed_; }
  GroupsPanel& Groups() { return *groups_; }

  // PeopleHost
  const TSvrMainConfig& Main() const override { return main_; }
  ConsoleDbRunner& Db() override { return db_; }
  const TMessengerTree& Users() const override { return tree_; }
  UserCaptionMode CaptionMode() const override;
  std::set<int32_t> ExpandedDisciplines() const override;
  QString PickFile(const FileChoice& choice) override;
  void MarkUsersChanged() override { users_changed_ = true; }
  void MarkGroupsChanged() override { groups_changed_ = true; }

  // The operations of the buttons and menus, public for the drops and tests.
  void AddDiscipline();
  void ModifyDiscipline();
  void DeleteDiscipline();
  void AddUser();
  void ModifyUser();
  void DeleteUsers();
  void ReloadUsers();
  void DropInTree(const PeopleDrag& drag, QTreeWidgetItem* target);
  // Validates and stores the General page; false (after the message, with
  // the focus on the field) when it cannot be stored.
  bool SaveUserInfo();
  void SaveNow();
  bool DistributeUsers();
  bool DistributeGroups();
  void ExportUsers();
  void ImportUsers();
  void SetCaptionMode(UserCaptionMode mode);

 signals:
  void Loaded();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void BuildTreeSide(QWidget* side);
  void BuildListPage(QWidget* page);
  void BuildInfoPage(QWidget* page);
  QWidget* BuildGeneralPage();
  void CurrentNodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  void ShowUserList(int32_t discipline);
  void ShowUserInfo(int32_t user);
  void ShowSubPage(int index);
  void FillGeneral(const TUserRec& user);
  TUserRec GeneralValues() const;
  void UpdateGeneralRules();
  void UpdateStatus();
  // The discipline of the tree's selection (itself, or a user's); 0 when none.
  int32_t SelectedDiscipline() const;
  int32_t SelectedUser() const;
  void SelectUser(int32_t user);
  // Leaving the General page with unsaved edits: stores them; false when
  // that is refused.
  bool LeaveUserInfo();
  bool CloseQuery();
  void MoveNodes(const std::vector<PeopleDragNode>& nodes, int32_t target);
  std::string UnitName(int32_t unit) const;

  const TSvrMainConfig& main_;
  ConsoleDbRunner db_;
  UsersController users_db_;
  TMessengerTree tree_;
  std::map<int32_t, TUserRec> records_;  // every user the tree shows
  FilePicker pick_file_;
  bool loaded_ = false;
  bool read_ok_ = false;  // the last load read the users; only then is Users.dat written
  bool users_changed_ = false;
  bool groups_changed_ = false;
  bool info_changed_ = false;
  bool filling_ = false;
  int32_t listed_discipline_ = -1;
  int32_t info_user_ = 0;
  int info_page_ = 0;
  TUserRec info_record_;
  QDate filled_birthday_;  // the date the General page was filled with

  PeopleTreeWidget* tvAll_ = nullptr;
  DisciplineTreeBinding* binding_ = nullptr;
  QStackedWidget* pcUserList_ = nullptr;
  QWidget* tsUserList_ = nullptr;
  QWidget* tsUserInfo_ = nullptr;
  QTabWidget* pcUserInfo_ = nullptr;
  QTreeView* lvUser_ = nullptr;
  UserListModel* users_ = nullptr;
  UserFilterModel* users_view_ = nullptr;
  QLineEdit* edtSearch_ = nullptr;
  GroupsPanel* groups_ = nullptr;
  FavouritesPage* favourites_ = nullptr;
  ContactsPage* contacts_ = nullptr;
  CoordinatePage* coordinate_ = nullptr;
  QWidget* tsCoordinate_ = nullptr;
  QLabel* lblDisciplines_ = nullptr;
  QLabel* lblUsers_ = nullptr;
  QLabel* lblGroupUsers_ = nullptr;
  QLabel* lblGroups_ = nullptr;
  QToolButton* btnDistribute_ = nullptr;
  QActionGroup* view_modes_ = nullptr;

  // General page
  QLineEdit* edtID_ = nullptr;
  QLineEdit* edtUserName_ = nullptr;
  QRadioButton* rbMale_ = nullptr;
  QRadioButton* rbFemale_ = nullptr;
  QLineEdit* edtPassword_ = nullptr;
  QLineEdit* edtPassword2_ = nullptr;
  QLineEdit* edtEmail_ = nullptr;
  QLineEdit* edtMobile_ = nullptr;
  QLineEdit* edtTel_ = nullptr;
  QLineEdit* edtAddress_ = nullptr;
  QDateEdit* dtpBirthday_ = nullptr;
  QCheckBox* chkAdmin_ = nullptr;
  QCheckBox* chkCoordinator_ = nullptr;
  QCheckBox* chkCanArrange_ = nullptr;
};

}  // namespace ksl
