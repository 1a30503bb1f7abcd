// The Users dialog driven through its widgets, found by object name, against
// a real database: users and disciplines created, edited, moved and deleted;
// a permission group with members and a link; a user's contacts and
// coordinators with their preset files saved and loaded back, and damaged
// presets refused with nothing cleared; search, sorting and the CSV export
// and import with its dry run.
#include "console/ui/users_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "console/core/console_log.h"
#include "console/core/contacts_model.h"
#include "console/core/favourites_store.h"
#include "console/core/groups_store.h"
#include "console/core/password.h"
#include "console/ui/find_user_dialog.h"
#include "console/ui/groups_panel.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/user_import_dialog.h"
#include "people_test_util.h"
#include "shared/streamdata.h"
#include "silent_server.h"
#include "support/temp_dir.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

// The user numbers in the order lvUser shows them.
std::vector<int32_t> ListedUsers(QTreeView* view) {
  // Reads Qt::UserRole from column 0 of each row, which holds the user number, in row order. It
  // asks the view's own model, so any sort or search filter the dialog has applied shows up in the
  // order returned.
  std::vector<int32_t> users;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    users.push_back(view->model()->index(row, 0).data(Qt::UserRole).toInt());
  }
  return users;
}

// Clears the selection first so that only rows matching the user end up selected. Each match is
// selected as a whole row and made current. A user that is not listed leaves nothing selected, and
// the dialog's delete or remove actions then find no row.
void SelectListedUser(QTreeView* view, int32_t user) {
  view->clearSelection();
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    const QModelIndex index = view->model()->index(row, 0);
    if (index.data(Qt::UserRole).toInt() == user) {
      view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      view->setCurrentIndex(index);
    }
  }
}

}  // namespace

// Each private slot is a Qt Test case. QTest runs initTestCase once, wraps every case in init and
// cleanup, and ends with cleanupTestCase. The cases therefore share one database home, but each
// starts from freshly seeded tables and an empty temporary folder.
class UsersDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void OpensWithTreeListAndStatus();
  void CreateEditMoveAndDeleteAUser();
  void CreateRenameMoveAndDeleteADiscipline();
  void AGroupWithMembersAndALink();
  void ContactsWithAPresetSavedAndLoadedBack();
  void CoordinatorsWithAPresetSavedAndLoadedBack();
  void DamagedPresetsAreRefusedAndNothingIsCleared();
  void SearchSortExportAndImport();
  void WithoutTheDatabaseNothingIsDistributed();
  void AFailedDistributionKeepsTheDialogOpen();
  void AStoredIdOfOlderRulesDoesNotBlockSaving();
  void AFrozenDatabaseLeavesTheWindowAnswering();

 private:
  // Opens the dialog on the seeded database.
  void Open();

  // Built once for the whole run and reset only in cleanupTestCase. It gives the database, the
  // main configuration and the console log that the checks read back.
  std::unique_ptr<test::PeopleHome> home_;
  // Replaced in every init, so preset and CSV files written by one case never reach the next.
  std::unique_ptr<test::TempDir> files_;
  // Set only by Open. Cases that need other configurations build their own TfrmUsers on the stack
  // and leave this null.
  std::unique_ptr<TfrmUsers> dialog_;
  QString next_file_;  // what the file picker answers
  // The user numbers returned by AddUser in init. The tables are cleared before each case, so
  // these are re-read every time rather than assumed.
  int32_t ann_ = 0;
  int32_t bo_ = 0;
  int32_t cy_ = 0;
};

void UsersDialogTest::initTestCase() {
  home_ = std::make_unique<test::PeopleHome>("console_users_dialog");
  // Opening the console log here lets the cases search ConsoleLogText for the lines the dialog
  // writes, such as "Add User :zoe".
  OpenConsoleLog(home_->Home().LogsDir());
}

void UsersDialogTest::init() {
  // Every case starts from the same three users in two disciplines, whatever the previous case
  // created, moved or deleted.
  testdb::ClearTables(home_->Db());
  files_ = std::make_unique<test::TempDir>();
  TDBControl& db = home_->Db();
  ReadUnits(db);  // "your company name"
  // Unit 1 becomes "Acme", and AddUnit places "Lab" under it. The cases rely on Lab being unit 2,
  // for example in the checks UnitNo=2 and PUnitNo=2.
  RenameUnit(db, 1, "Acme");
  AddUnit(db, "Lab", 1);
  // Ann is the administrator in Acme, Bo the coordinator in Lab, and Cy a plain user in Lab. The
  // tree counts "Acme (0/1)" and "Lab (0/2)" come from this split, and so does Bo being the only
  // name on Ann's coordinator page.
  TUserRec ann = test::SeedUserRec("ann", "Ann Lee", 1);
  ann.Admin = true;
  ann_ = *AddUser(db, ann, OldPasswordHash("a"));
  TUserRec bo = test::SeedUserRec("bo", "Bo Chen", 2);
  bo.Coordinator = true;
  bo_ = *AddUser(db, bo, OldPasswordHash("b"));
  cy_ = *AddUser(db, test::SeedUserRec("cy", "Cy Diaz", 2), OldPasswordHash("c"));
}

void UsersDialogTest::cleanup() {
  // Runs after failed cases too. The check is needed because several cases never call Open. The
  // dialog is destroyed before files_, so nothing it holds outlives the temporary folder.
  if (dialog_) dialog_->hide();
  dialog_.reset();
  files_.reset();
}

void UsersDialogTest::cleanupTestCase() { home_.reset(); }

// The dialog is parented to the main configuration of the shared home. The lambda stands in for
// every file dialog: it ignores the parent and the FileChoice and returns next_file_. Each case
// sets next_file_ just before the save, load, export or import it triggers. show() is what loads
// the data.
void UsersDialogTest::Open() {
  dialog_ = std::make_unique<TfrmUsers>(home_->Main());
  dialog_->SetFilePicker([this](QWidget*, const FileChoice&) { return next_file_; });
  dialog_->show();
}

void UsersDialogTest::OpensWithTreeListAndStatus() {
  Open();
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  // The second count in each label matches the users placed directly in that discipline by init:
  // Ann in Acme, and Bo and Cy in Lab. Users of Lab are not added to Acme's count.
  QCOMPARE(tree->topLevelItemCount(), 1);
  QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Acme (0/1)"));
  // The sub-discipline first, then the users by name.
  QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Lab (0/2)"));
  QCOMPARE(tree->topLevelItem(0)->child(1)->text(0), QStringLiteral("Ann Lee"));
  // The first discipline lists everyone.
  auto* list = test::Child<QTreeView>(dialog_.get(), "lvUser");
  QCOMPARE(list->model()->rowCount(), 3);
  // The leading space in " ID" is part of the header text the dialog sets.
  QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral(" ID"));
  QCOMPARE(test::Child<QLabel>(dialog_.get(), "lblUsers")->text(), QStringLiteral("Users : 3"));
  // The label counts disciplines, here Acme and Lab.
  QCOMPARE(test::Child<QLabel>(dialog_.get(), "lblDisciplines")->text(), QStringLiteral("Discipline : 2"));
  // Choosing Lab narrows lvUser from all three users to the two seeded there.
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  QCOMPARE(ListedUsers(list), (std::vector<int32_t>{bo_, cy_}));
  // View modes.
  test::Child<QAction>(dialog_.get(), "popViewNameID")->trigger();
  QVERIFY(test::ItemStartingWith(tree, "Ann Lee (ann)") != nullptr);
  test::Child<QAction>(dialog_.get(), "popViewID")->trigger();
  QVERIFY(test::ItemStartingWith(tree, "ann") != nullptr);
}

void UsersDialogTest::CreateEditMoveAndDeleteAUser() {
  Open();
  // Records every message box shown while it lives. It can be told in advance which button to
  // answer, which is why Answer always comes before the click that raises a question.
  test::MessageBoxCatcher boxes;
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  // The current tree item decides the discipline of a new user, so Zoe lands in Lab, unit 2, as
  // the query below checks.
  tree->setCurrentItem(test::ItemStartingWith(tree, "Lab"));

  // A new user with a generated password, shown once in the dialog.
  QString generated;
  // WhenDialogShows runs the handler once the modal TfrmNameInfo appears. The spaces around "zoe"
  // test that the stored ID is trimmed. The password is read after btnGenerate so the database
  // check can match it through OLD_PASSWORD.
  test::WhenDialogShows<TfrmNameInfo>([&generated](TfrmNameInfo* dialog) {
    test::Child<QLineEdit>(dialog, "edtName")->setText(QStringLiteral("  zoe "));
    test::Click(dialog, "btnGenerate");
    generated = test::Child<QLineEdit>(dialog, "edtPassword")->text();
    QVERIFY(test::Child<QLabel>(dialog, "lblGenerated")->text().contains(generated));
    test::Click(dialog, "btnOK");
  });
  test::Click(dialog_.get(), "btnAddUser");
  QVERIFY(!generated.isEmpty());
  QCOMPARE(home_->Count("select count(*) from tblUser where ID='zoe' and UnitNo=2"), int64_t{1});
  home_->Db().SetSQL("select No from tblUser where ID='zoe' and PW=OLD_PASSWORD(:PW)");
  home_->Db().SetParam("PW", generated.toStdString());
  const auto zoe = home_->Db().ReadInt64();
  QVERIFY(zoe.has_value());
  // The new user is selected and shown.
  QCOMPARE(test::Child<QStackedWidget>(dialog_.get(), "pcUserList")->currentWidget()->objectName(),
           QStringLiteral("tsUserInfo"));
  QCOMPARE(test::Child<QLineEdit>(dialog_.get(), "edtID")->text(), QStringLiteral("zoe"));
  QVERIFY(dialog_->UsersChanged());
  const std::string log = home_->Home().ConsoleLogText();
  QVERIFY(log.find("Add User :zoe") != std::string::npos);
  // The log must record the added ID but never the generated password.
  QVERIFY(log.find(generated.toStdString()) == std::string::npos);

  // The same ID in other letters is refused with the two messages.
  boxes.Clear();
  // "ZOE" differs from "zoe" only in letter case, so IDs are compared without regard to case. The
  // count of 4, the seeded three plus Zoe, shows nothing was added.
  test::AnswerName<TfrmNameInfo>(QStringLiteral("ZOE"), QStringLiteral("pw"));
  test::Child<QAction>(dialog_.get(), "popAddUser")->trigger();
  QVERIFY(boxes.Saw("Error", "\"ZOE\" is existed already"));
  QVERIFY(boxes.Saw("Error", "Fail Adding user"));
  QCOMPARE(home_->Count("select count(*) from tblUser"), int64_t{4});

  // Edit: differing passwords are refused; a new name is stored and makes
  // "Users.dat" due; "Save Now" writes it.
  auto* name = test::Child<QLineEdit>(dialog_.get(), "edtUserName");
  name->setText(QStringLiteral("Zoe Park"));
  test::Child<QLineEdit>(dialog_.get(), "edtPassword")->setText(QStringLiteral("one"));
  QTest::keyClicks(test::Child<QLineEdit>(dialog_.get(), "edtPassword2"), QStringLiteral("two"));
  boxes.Clear();
  test::Click(dialog_.get(), "btnSaveNow");
  QVERIFY(boxes.Saw("Error", "Check Password, There are not same"));
  QCOMPARE(home_->Count("select count(*) from tblUser where Name='Zoe Park'"), int64_t{0});
  // Both password fields are cleared. A save with empty passwords keeps the stored password, as
  // the OLD_PASSWORD check against the generated one below confirms.
  test::Child<QLineEdit>(dialog_.get(), "edtPassword")->clear();
  test::Child<QLineEdit>(dialog_.get(), "edtPassword2")->clear();
  test::Child<QCheckBox>(dialog_.get(), "chkCoordinator")->setChecked(true);
  test::Click(dialog_.get(), "btnSaveNow");
  QCOMPARE(home_->Count("select count(*) from tblUser where Name='Zoe Park' and Coordinator='T'"),
           int64_t{1});
  // The password was left as it was.
  QCOMPARE(home_->Count("select count(*) from tblUser where ID='zoe' and PW=OLD_PASSWORD('" +
                        generated.toStdString() + "')"),
           int64_t{1});
  QVERIFY(!dialog_->UsersChanged());
  // Save Now also writes Users.dat at once, which is why UsersChanged is false again and the file
  // already holds the new name.
  const std::string users_file = test::ReadFileText(home_->Main().UsersFile());
  QVERIFY(users_file.find("Zoe Park") != std::string::npos);
  QVERIFY(test::ItemStartingWith(tree, "Zoe Park") != nullptr);

  // A coordinator gets the Coordinate page; the administrator box takes
  // the coordinator box away.
  auto* pages = test::Child<QTabWidget>(dialog_.get(), "pcUserInfo");
  // Tab 3 is the Coordinate page; it is shown because Zoe was just made a coordinator. Checking
  // the administrator box then disables both the coordinator and arrange boxes.
  QVERIFY(pages->isTabVisible(3));
  test::Child<QCheckBox>(dialog_.get(), "chkAdmin")->setChecked(true);
  QVERIFY(!test::Child<QCheckBox>(dialog_.get(), "chkCoordinator")->isEnabled());
  QVERIFY(!test::Child<QCheckBox>(dialog_.get(), "chkCanArrange")->isEnabled());

  // Leaving with unsaved edits stores them first.
  name->setText(QStringLiteral("Zoe P."));
  QTest::keyClick(name, Qt::Key_Period);
  tree->setCurrentItem(test::ItemStartingWith(tree, "Acme"));
  QCOMPARE(home_->Count("select count(*) from tblUser where Name='Zoe P..' and Admin='T'"), int64_t{1});

  // Move: Zoe dropped onto Acme.
  QTreeWidgetItem* zoe_item = test::ItemStartingWith(tree, "Zoe P..");
  // A drop payload names the source widget and lists (kind, number) pairs. Count returns the first
  // value of its query, so here it is Zoe's unit number: 1, which is Acme.
  test::DropOnItem(tree, test::ItemStartingWith(tree, "Acme"),
                   {"tvAll", {{kNodeUser, static_cast<int32_t>(*zoe)}}});
  QCOMPARE(home_->Count("select UnitNo from tblUser where ID='zoe'"), int64_t{1});
  // Acme's count goes from 1 to 2, Ann and Zoe. The item object itself is re-parented, which is
  // why zoe_item can still be used.
  QCOMPARE(zoe_item->parent()->text(0), QStringLiteral("Acme (0/2)"));
  // Onto her present discipline: refused.
  boxes.Clear();
  test::DropOnItem(tree, zoe_item, {"tvAll", {{kNodeUser, static_cast<int32_t>(*zoe)}}});
  QVERIFY(boxes.Saw("Error", "Cannot move."));

  // Delete: Zoe holds the highest number, so her row stays, marked.
  home_->Exec("insert into tblRoleGroupUsers (GroupNo, UserNo) values (2, " + std::to_string(*zoe) + ")");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Acme"));
  auto* list = test::Child<QTreeView>(dialog_.get(), "lvUser");
  // With Acme current, lvUser lists every user, so Zoe can be selected there.
  SelectListedUser(list, static_cast<int32_t>(*zoe));
  boxes.Answer(QMessageBox::Yes);
  test::Click(dialog_.get(), "btnDeleteUser");
  QVERIFY(boxes.Saw("Question", "Would you like to delete?"));
  QCOMPARE(home_->Count("select count(*) from tblUser where ID='zoe' and IsDeleted='T'"), int64_t{1});
  QCOMPARE(home_->Count("select count(*) from tblRoleGroupUsers"), int64_t{0});
  QVERIFY(test::ItemStartingWith(tree, "Zoe") == nullptr);
  // The list still shows three rows, the seeded users, while the deleted row no longer appears in
  // the tree. Both the users and the groups are now due, because the delete touched
  // tblRoleGroupUsers.
  QCOMPARE(ListedUsers(list).size(), size_t{3});
  QVERIFY(dialog_->UsersChanged());
  QVERIFY(dialog_->GroupsChanged());
  // Closing writes what is due.
  dialog_->accept();
  QVERIFY(test::ReadFileText(home_->Main().UsersFile()).find("Zoe") == std::string::npos);
  QVERIFY(FileExists(home_->Main().GroupsFile()));
  QVERIFY(home_->Home().ConsoleLogText().find("Success to delete user :Zoe P..(#") != std::string::npos);
}

void UsersDialogTest::CreateRenameMoveAndDeleteADiscipline() {
  Open();
  test::MessageBoxCatcher boxes;
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Acme"));
  // AnswerName fills in the next name dialog and confirms it. The current item, Acme, becomes the
  // new discipline's parent, hence PUnitNo=1.
  test::AnswerName<TfrmNameInfo>(QStringLiteral("Design"));
  test::Click(dialog_.get(), "btnAddDiscipline");
  QCOMPARE(home_->Count("select count(*) from tblUnit where Name='Design' and PUnitNo=1"), int64_t{1});
  QTreeWidgetItem* design = test::ItemStartingWith(tree, "Design");
  QVERIFY(design != nullptr);
  QCOMPARE(design->parent(), tree->topLevelItem(0));

  tree->setCurrentItem(design);
  // The modify dialog opens filled with the present name, which the handler checks before
  // replacing it.
  test::WhenDialogShows<TfrmNameInfo>([](TfrmNameInfo* dialog) {
    QCOMPARE(test::Child<QLineEdit>(dialog, "edtName")->text(), QStringLiteral("Design"));
    test::Child<QLineEdit>(dialog, "edtName")->setText(QStringLiteral("Design 2"));
    test::Click(dialog, "btnOK");
  });
  test::Click(dialog_.get(), "btnModifyDiscipline");
  QCOMPARE(home_->Count("select count(*) from tblUnit where Name='Design 2'"), int64_t{1});
  // "(0/0)": the new discipline holds no users.
  QCOMPARE(design->text(0), QStringLiteral("Design 2 (0/0)"));

  // Design 2 into Lab; Acme into Lab (its own subtree) is refused.
  const int32_t design_no =
      static_cast<int32_t>(home_->Count("select No from tblUnit where Name='Design 2'"));
  test::DropOnItem(tree, test::ItemStartingWith(tree, "Lab"), {"tvAll", {{kNodeDiscipline, design_no}}});
  QCOMPARE(home_->Count("select PUnitNo from tblUnit where Name='Design 2'"), int64_t{2});
  QCOMPARE(design->parent()->text(0), QStringLiteral("Lab (0/2)"));
  // The payload is unit 1, Acme, and the target Lab lies inside Acme's own subtree, so the move is
  // refused. PUnitNo of unit 1 keeps its seeded value.
  test::DropOnItem(tree, test::ItemStartingWith(tree, "Lab"), {"tvAll", {{kNodeDiscipline, 1}}});
  QVERIFY(boxes.Saw("Error", "Cannot move."));
  QCOMPARE(home_->Count("select PUnitNo from tblUnit where No=1"), int64_t{1});

  // Lab still holds people and Design 2: refused; Design 2 goes.
  tree->setCurrentItem(test::ItemStartingWith(tree, "Lab"));
  // Lab still holds Bo, Cy and Design 2, so deletion is refused with no question asked. The empty
  // Design 2 is then deleted after a Yes, leaving Acme and Lab as the two units.
  test::Click(dialog_.get(), "btnDeleteDiscipline");
  QVERIFY(boxes.Saw("Error", "Please delete sub nodes"));
  tree->setCurrentItem(test::ItemStartingWith(tree, "Design 2"));
  boxes.Answer(QMessageBox::Yes);
  test::Click(dialog_.get(), "btnDeleteDiscipline");
  QCOMPARE(home_->Count("select count(*) from tblUnit"), int64_t{2});
  QVERIFY(test::ItemStartingWith(tree, "Design") == nullptr);
  const std::string log = home_->Home().ConsoleLogText();
  for (const char* line : {"Add Unit :Design", "Modify Unit :Design 2", "Delete Unit :Design 2"}) {
    QVERIFY2(log.find(line) != std::string::npos, line);
  }
}

void UsersDialogTest::AGroupWithMembersAndALink() {
  Open();
  test::MessageBoxCatcher boxes;
  auto* groups = test::Child<QTreeWidget>(dialog_.get(), "tvGroup");
  // The root item is a heading and "Everyone" is its first child. Selecting Everyone disables Add
  // Group, because a new group goes under the current item.
  QCOMPARE(groups->topLevelItem(0)->text(0), QStringLiteral("Permission Groups"));
  QCOMPARE(groups->topLevelItem(0)->child(0)->text(0), QStringLiteral("Everyone"));
  // "Everyone" takes no sub-groups.
  groups->setCurrentItem(groups->topLevelItem(0)->child(0));
  QVERIFY(!test::Child<QPushButton>(dialog_.get(), "btnAddGroup")->isEnabled());

  groups->setCurrentItem(groups->topLevelItem(0));
  test::AnswerName<TfrmNameInfo>(QStringLiteral("Sales"));
  test::Click(dialog_.get(), "btnAddGroup");
  // The root is selected again so that Audit is added at the top level rather than under Sales.
  // Count returns the new rows' numbers, 2 and 3.
  groups->setCurrentItem(groups->topLevelItem(0));
  test::AnswerName<TfrmNameInfo>(QStringLiteral("Audit"));
  test::Click(dialog_.get(), "btnAddGroup");
  QCOMPARE(home_->Count("select No from tblRoleGroup where Name='Sales'"), int64_t{2});
  QCOMPARE(home_->Count("select No from tblRoleGroup where Name='Audit'"), int64_t{3});

  // Users dropped from the list and from the tree; a second drop of the
  // same user adds nothing.
  QTreeWidgetItem* sales = test::ItemStartingWith(groups, "Sales");
  // Ann and Bo come from lvUser, then Bo again from tvAll. A count of 2 shows the second drop of
  // Bo added nothing. The drop also makes Sales the current group, whose members lvGroupUsers then
  // shows.
  test::DropOnItem(groups, sales, {"lvUser", {{kNodeUser, ann_}, {kNodeUser, bo_}}});
  test::DropOnItem(groups, sales, {"tvAll", {{kNodeUser, bo_}}});
  QCOMPARE(home_->Count("select count(*) from tblRoleGroupUsers where GroupNo=2"), int64_t{2});
  auto* members = test::Child<QTreeView>(dialog_.get(), "lvGroupUsers");
  QCOMPARE(groups->currentItem(), sales);
  QCOMPARE(members->model()->rowCount(), 2);
  QCOMPARE(test::Child<QLabel>(dialog_.get(), "lblGroupUsers")->text(), QStringLiteral("Group Users : 2"));
  // Users dropped on the member list join the selected group.
  test::DropOn(members, QPoint(10, 10), {"lvUser", {{kNodeUser, cy_}}});
  QCOMPARE(members->model()->rowCount(), 3);
  // The root takes no members.
  test::DropOnItem(groups, groups->topLevelItem(0), {"lvUser", {{kNodeUser, cy_}}});
  QVERIFY(boxes.Saw("Error", "Cannot have any user or sub Group"));

  // Audit dropped onto Sales: "No" adds a link.
  boxes.Answer(QMessageBox::No);
  test::DropOnItem(groups, test::ItemStartingWith(groups, "Sales"), {"tvGroup", {{kDragGroupRow, 3}}});
  QVERIFY(boxes.Saw("Question", "Would you like to move?\r\n(Yes:Move, No:Add Link)"));
  QCOMPARE(home_->Count("select count(*) from tblRoleGroup where GrpNo=3 and PNo=2 and No=4 and Step=2"),
           int64_t{1});
  // The link dropped onto its own parent: refused.
  boxes.Clear();
  // Row 4 is the link, which already sits under Sales, so this drop is refused.
  test::DropOnItem(groups, test::ItemStartingWith(groups, "Sales"), {"tvGroup", {{kDragGroupRow, 4}}});
  QVERIFY(boxes.Saw("Error", "Cannot move."));

  // Members of a link are members of the group.
  groups->setCurrentItem(test::ItemStartingWith(groups, "Sales")->child(0));
  test::DropOn(members, QPoint(10, 10), {"lvUser", {{kNodeUser, ann_}}});
  QCOMPARE(home_->Count("select count(*) from tblRoleGroupUsers where GroupNo=3 and UserNo=" +
                        std::to_string(ann_)),
           int64_t{1});

  // Removing a member from the list.
  groups->setCurrentItem(test::ItemStartingWith(groups, "Sales"));
  // Cy is selected in the member list and removed through the popup menu action. Sales is left
  // with Ann and Bo.
  SelectListedUser(members, cy_);
  test::Child<QMenu>(dialog_.get(), "popGroupUsers")->findChild<QAction*>("popDeleteMembers")->trigger();
  QCOMPARE(home_->Count("select count(*) from tblRoleGroupUsers where GroupNo=2"), int64_t{2});
  QCOMPARE(members->model()->rowCount(), 2);

  // Distributed: members under the main rows only.
  QVERIFY(dialog_->GroupsChanged());
  // Distributing writes Groups.dat at once and clears the due mark.
  test::Child<QAction>(dialog_.get(), "actDistributeGroups")->trigger();
  QVERIFY(!dialog_->GroupsChanged());
  TStreamData file(test::ReadFileText(home_->Main().GroupsFile()));
  QCOMPARE(file.ReadInteger("CNT"), 5);
  std::map<int32_t, std::vector<int32_t>> listed;
  TStreamData record;
  // Each record is read field by field, and only the second field, the row number, is kept before
  // the member count and the member numbers. As a result, row 2 (Sales) lists Ann and Bo, row 3
  // (Audit) lists Ann, and row 4, the link, lists no one even though Audit has a member.
  while (file.ReadStream(record)) {
    record.ReadInteger();
    const int32_t no = record.ReadInteger();
    record.ReadInteger();
    record.ReadInteger();
    record.ReadLongString();
    const int32_t count = record.ReadInteger();
    for (int32_t i = 0; i < count; ++i) listed[no].push_back(record.ReadInteger());
  }
  QCOMPARE(listed[2], (std::vector<int32_t>{ann_, bo_}));
  QCOMPARE(listed[3], (std::vector<int32_t>{ann_}));
  QVERIFY(listed[4].empty());

  // Renaming reaches the link; deleting the group takes the link and the
  // ownership of its containers.
  home_->Exec(
      "insert into tblTask (PrjNo, No, Name, OwnerNo, OwnerID, IsGroupOwner) values (1, 1, 'c', 3, 'Audit', "
      "'T')");
  groups->setCurrentItem(test::ItemStartingWith(groups, "Audit"));
  test::AnswerName<TfrmNameInfo>(QStringLiteral("Review"));
  test::Click(dialog_.get(), "btnModifyGroup");
  // Two rows now carry "Review": the group and its link under Sales. The task's OwnerID follows
  // the rename too.
  QCOMPARE(home_->Count("select count(*) from tblRoleGroup where Name='Review'"), int64_t{2});
  QCOMPARE(home_->Count("select count(*) from tblTask where OwnerID='Review'"), int64_t{1});
  groups->setCurrentItem(groups->topLevelItem(0)->child(1));  // Review, after Everyone
  QCOMPARE(groups->currentItem()->text(0), QStringLiteral("Review"));
  // Deleting Review removes its link as well. The task it owned goes to OwnerNo 0 with OwnerID
  // 'unassigned'.
  boxes.Answer(QMessageBox::Yes);
  test::Click(dialog_.get(), "btnDeleteGroup");
  QCOMPARE(home_->Count("select count(*) from tblRoleGroup"), int64_t{1});
  QVERIFY(test::ItemStartingWith(groups, "Review") == nullptr);
  QCOMPARE(home_->Count("select count(*) from tblTask where OwnerNo=0 and OwnerID='unassigned'"), int64_t{1});
  // Its number is not given out again.
  groups->setCurrentItem(groups->topLevelItem(0));
  test::AnswerName<TfrmNameInfo>(QStringLiteral("New"));
  test::Click(dialog_.get(), "btnAddGroup");
  // The new group gets 5, past the deleted rows 3 and 4, so a removed number is not given out
  // again.
  QCOMPARE(home_->Count("select No from tblRoleGroup where Name='New'"), int64_t{5});
}

void UsersDialogTest::ContactsWithAPresetSavedAndLoadedBack() {
  Open();
  test::MessageBoxCatcher boxes;
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Ann Lee"));
  auto* pages = test::Child<QTabWidget>(dialog_.get(), "pcUserInfo");
  // Tab 2 is the contacts page. Ann starts with no contact groups.
  pages->setCurrentIndex(2);
  auto* contacts = test::Child<QTreeWidget>(dialog_.get(), "tvBuddy");
  QCOMPARE(contacts->topLevelItemCount(), 0);

  test::AnswerName<TfrmNameInfo>(QStringLiteral("Team"));
  // The new group is added at the top with "(0/0)", as it holds no contacts yet.
  test::Child<QAction>(dialog_.get(), "popCreateContactGroup")->trigger();
  QCOMPARE(contacts->topLevelItemCount(), 1);
  QCOMPARE(contacts->topLevelItem(0)->text(0), QStringLiteral("Team (0/0)"));

  // Bo and Cy picked in "Find User"; Ann herself is left out.
  contacts->setCurrentItem(contacts->topLevelItem(0));
  // All three users are picked in Find User, but only two contact rows are stored, because Ann
  // cannot be her own contact.
  test::WhenDialogShows<TfrmFindUser>([](TfrmFindUser* dialog) {
    auto* users = test::Child<QTreeWidget>(dialog, "tvFindUser");
    for (const char* name : {"Bo Chen", "Cy Diaz", "Ann Lee"})
      test::ItemStartingWith(users, name)->setSelected(true);
    test::Click(dialog, "btnOK");
  });
  test::Child<QAction>(dialog_.get(), "popAddContact")->trigger();
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(ann_)),
           int64_t{2});
  QCOMPARE(contacts->topLevelItem(0)->text(0), QStringLiteral("Team (0/2)"));
  QCOMPARE(contacts->topLevelItem(0)->child(0)->text(0), QStringLiteral("Bo Chen"));

  // Blocked.
  contacts->clearSelection();
  // Only Cy is selected, so only his item gains the " - Blocked" suffix.
  test::ItemStartingWith(contacts, "Cy Diaz")->setSelected(true);
  test::Child<QAction>(dialog_.get(), "popBlockContact")->trigger();
  QVERIFY(test::ItemStartingWith(contacts, "Cy Diaz - Blocked") != nullptr);

  // Saved to a preset file, cleared, and loaded back.
  next_file_ = QString::fromStdString(files_->path() + "ann.usr");
  test::Click(dialog_.get(), "btnSaveContactPreset");
  QVERIFY(FileExists(next_file_.toStdString()));
  contacts->clearSelection();
  // The iterator walks every item, groups and contacts alike. Deleting them all empties both the
  // tree and Ann's rows in tblBuddyGroup.
  for (QTreeWidgetItemIterator it(contacts); *it != nullptr; ++it) (*it)->setSelected(true);
  test::Child<QAction>(dialog_.get(), "popDeleteContact")->trigger();
  QCOMPARE(contacts->topLevelItemCount(), 0);
  QCOMPARE(home_->Count("select count(*) from tblBuddyGroup where UserNo=" + std::to_string(ann_)),
           int64_t{0});
  // Loading warns that the current list will be lost. It then restores both contacts and the Team
  // group with its count.
  test::Click(dialog_.get(), "btnLoadContactPreset");
  QVERIFY(boxes.Saw("Warning", "Would you like to load Contact List\nYou will lose current Contact List"));
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(ann_)),
           int64_t{2});
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where Status=4"), int64_t{1});
  QCOMPARE(contacts->topLevelItem(0)->text(0), QStringLiteral("Team (0/2)"));

  // Bo's contact moved out of the group by a drop onto the group is refused
  // (he is in it already).
  const int32_t bo_contact = static_cast<int32_t>(
      home_->Count("select BuddyNo from tblBuddyUser where RefNo=" + std::to_string(bo_)));
  boxes.Clear();
  test::DropOnItem(contacts, contacts->topLevelItem(0), {"tvBuddy", {{kNodeContact, bo_contact}}});
  QVERIFY(boxes.Saw("Error", "Cannot move."));
}

void UsersDialogTest::CoordinatorsWithAPresetSavedAndLoadedBack() {
  Open();
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Ann Lee"));
  auto* pages = test::Child<QTabWidget>(dialog_.get(), "pcUserInfo");
  // Tab 3 is the Coordinate page. Ann is not listed, and Cy is neither administrator nor
  // coordinator, which leaves Bo.
  pages->setCurrentIndex(3);
  auto* list = test::Child<QTreeWidget>(dialog_.get(), "lvCoordinator");
  // Bo is the only other administrator or coordinator.
  QCOMPARE(list->topLevelItemCount(), 1);
  QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Bo Chen"));
  list->topLevelItem(0)->setCheckState(0, Qt::Checked);
  // Only checked rows are saved, so the single stored CoordinatorNo is Bo's number.
  test::Click(dialog_.get(), "btnSaveCoordinators");
  QCOMPARE(home_->Count("select CoordinatorNo from tblMyCoordinator where UserNo=" + std::to_string(ann_)),
           int64_t{bo_});

  next_file_ = QString::fromStdString(files_->path() + "ann.coord");
  test::Click(dialog_.get(), "btnSaveCoordPreset");
  // Toggling unchecks Bo, and loading the preset saved just before checks him again.
  test::Click(dialog_.get(), "btnToggleCoordinators");
  QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
  test::Click(dialog_.get(), "btnLoadCoordPreset");
  QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
  // Loading checks only; "Save" stores.
  test::Click(dialog_.get(), "btnToggleCoordinators");
  test::Click(dialog_.get(), "btnSaveCoordinators");
  QCOMPARE(home_->Count("select count(*) from tblMyCoordinator"), int64_t{0});
}

void UsersDialogTest::DamagedPresetsAreRefusedAndNothingIsCleared() {
  // Seeded through the stores before Open, so the dialog opens with Team holding Bo, and with Bo
  // as Ann's coordinator.
  TDBControl& db = home_->Db();
  const ContactOwner ann{ann_, "ann"};
  const int32_t group = AddContactGroup(db, ann_, "Team");
  AddContacts(db, ann, {{0, bo_, "bo", group, kContactApproved}});
  SaveCoordinators(db, ann_, {bo_});
  Open();
  test::MessageBoxCatcher boxes;
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Ann Lee"));
  auto* pages = test::Child<QTabWidget>(dialog_.get(), "pcUserInfo");

  // A contact list cut short, and a coordinator list that is not one.
  ContactList list;
  list.groups.emplace_back(1, "Other", 0);
  list.contacts.emplace_back(ContactRow{1, cy_, "cy", 1, kContactApproved});
  const std::string whole = ContactListFileBytes(list);
  next_file_ = QString::fromStdString(files_->path() + "cut.usr");
  QVERIFY(ReplaceFileContents(next_file_.toStdString(), whole.substr(0, whole.size() - 3)));
  pages->setCurrentIndex(2);
  test::Click(dialog_.get(), "btnLoadContactPreset");
  QVERIFY(boxes.Saw("Error", "The file is damaged or is not a preset of this kind\n" + next_file_));
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(ann_)),
           int64_t{1});
  QCOMPARE(home_->Count("select count(*) from tblBuddyGroup where GrpName='Team'"), int64_t{1});
  QCOMPARE(test::Child<QTreeWidget>(dialog_.get(), "tvBuddy")->topLevelItem(0)->text(0),
           QStringLiteral("Team (0/1)"));

  boxes.Clear();
  next_file_ = QString::fromStdString(files_->path() + "not.coord");
  // The complete contact-list bytes, loaded as a coordinator preset, are the wrong kind of file.
  // The refusal leaves Bo checked as before.
  QVERIFY(ReplaceFileContents(next_file_.toStdString(), whole));
  pages->setCurrentIndex(3);
  test::Click(dialog_.get(), "btnLoadCoordPreset");
  QVERIFY(boxes.Saw("Error", "The file is damaged or is not a preset of this kind\n" + next_file_));
  QCOMPARE(test::Child<QTreeWidget>(dialog_.get(), "lvCoordinator")->topLevelItem(0)->checkState(0),
           Qt::Checked);

  // A favourites file of another version: refused, the favourites stay.
  AddFavouriteGroup(db, {ann_, false}, "Mine");
  pages->setCurrentIndex(1);
  auto* favourites = test::Child<QTreeWidget>(dialog_.get(), "tvFavourite");
  QVERIFY(test::ItemStartingWith(favourites, "Mine") != nullptr);
  // The file has the favourites layout, with VERSION 1 and zero groups and favourites. It is
  // refused for its version, and Mine is kept in the table.
  TStreamData old_version;
  old_version.WriteInteger("VERSION", 1);
  old_version.WriteInteger("GRP_CNT", 0);
  old_version.WriteInteger("FAV_CNT", 0);
  next_file_ = QString::fromStdString(files_->path() + "old.fav");
  QVERIFY(ReplaceFileContents(next_file_.toStdString(), old_version.Bytes()));
  boxes.Clear();
  // The load action works on the current favourites item, so "My Project Favourites" is selected
  // first.
  favourites->setCurrentItem(test::ItemStartingWith(favourites, "My Project Favourites"));
  test::Child<QAction>(dialog_.get(), "popLoadFavourites")->trigger();
  QVERIFY(boxes.Saw("Error", "The file is not a favourites preset of this version\n" + next_file_));
  QCOMPARE(home_->Count("select count(*) from tblFavouriteGroup where Name='Mine'"), int64_t{1});
}

void UsersDialogTest::SearchSortExportAndImport() {
  Open();
  test::MessageBoxCatcher boxes;
  auto* list = test::Child<QTreeView>(dialog_.get(), "lvUser");
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Lab"));
  QCOMPARE(list->model()->rowCount(), 2);
  // The search looks through every discipline, by ID, name and e-mail.
  auto* search = test::Child<QLineEdit>(dialog_.get(), "edtSearch");
  // Lab is current, yet typing "LEE" finds Ann in Acme. The search covers every discipline and
  // ignores letter case.
  QTest::keyClicks(search, QStringLiteral("LEE"));
  QCOMPARE(ListedUsers(list), (std::vector<int32_t>{ann_}));
  // Every seeded e-mail contains "example.com", so all three users match.
  search->setText(QStringLiteral("example.com"));
  QCOMPARE(list->model()->rowCount(), 3);
  // Sortable by any column: names descending.
  list->sortByColumn(2, Qt::DescendingOrder);
  QCOMPARE(ListedUsers(list), (std::vector<int32_t>{cy_, bo_, ann_}));
  search->clear();
  QCOMPARE(list->model()->rowCount(), 2);

  next_file_ = QString::fromStdString(files_->path() + "users.csv");
  // Ann's exported line gives her discipline by name, then three T/F flags, then her e-mail.
  test::Click(dialog_.get(), "btnExportUsers");
  const std::string csv = test::ReadFileText(next_file_.toStdString());
  QVERIFY(csv.find("ann,Ann Lee,Acme,T,F,F,ann@example.com") != std::string::npos);

  // A file with a problem: the dry run lists it and offers no import.
  QVERIFY(ReplaceFileContents(next_file_.toStdString(),
                              "ID,Name,Discipline,Password\r\ndan,Dan,Lab,d\r\neve,Eve,Moon,e\r\n"));
  bool offered = true;
  // The dry run lists both rows, with the reason for Eve's in column 3. It leaves Import disabled,
  // so Cancel is the only way out, and no user is added.
  test::WhenDialogShows<UserImportDialog>([&offered](UserImportDialog* dialog) {
    auto* rows = test::Child<QTreeWidget>(dialog, "lvImport");
    QCOMPARE(rows->topLevelItemCount(), 2);
    QCOMPARE(rows->topLevelItem(1)->text(3), QStringLiteral("No discipline is named \"Moon\""));
    offered = test::Child<QPushButton>(dialog, "btnImport")->isEnabled();
    test::Click(dialog, "btnCancel");
  });
  test::Click(dialog_.get(), "btnImportUsers");
  QVERIFY(!offered);
  QCOMPARE(home_->Count("select count(*) from tblUser"), int64_t{3});

  // A sound file: a new user and an update.
  QVERIFY(ReplaceFileContents(next_file_.toStdString(),
                              "ID,Name,Discipline,Password\r\ndan,Dan,Lab,d\r\nBO,Bo C.,Acme,\r\n"));
  test::WhenDialogShows<UserImportDialog>([](UserImportDialog* dialog) { test::Click(dialog, "btnImport"); });
  test::Click(dialog_.get(), "btnImportUsers");
  QCOMPARE(home_->Count("select count(*) from tblUser where ID='dan' and UnitNo=2 and PW=OLD_PASSWORD('d')"),
           int64_t{1});
  QCOMPARE(home_->Count("select count(*) from tblUser where ID='bo' and Name='Bo C.' and UnitNo=1 and "
                        "PW=OLD_PASSWORD('b')"),
           int64_t{1});
  QVERIFY(test::ItemStartingWith(tree, "Dan") != nullptr);
  QVERIFY(dialog_->UsersChanged());
}

void UsersDialogTest::WithoutTheDatabaseNothingIsDistributed() {
  // A copy of the configurations whose database is at port 1 on the loopback address, where it
  // cannot be reached. The data folder is created so that the two files written here are in place.
  ConsoleConfigs configs(home_->Configs());
  configs.Main().db_host = "127.0.0.1:1";
  ForceFolder(configs.Main().data_dir);
  QVERIFY(ReplaceFileContents(configs.Main().UsersFile(), "kept"));
  QVERIFY(ReplaceFileContents(configs.Main().GroupsFile(), "kept too"));
  test::MessageBoxCatcher boxes;
  {
    // The dialog is scoped so that it is destroyed before the files are read back.
    TfrmUsers dialog(configs.Main());
    dialog.show();
    QVERIFY(!boxes.All().empty());  // the database could not be reached
    // With nothing read, distributing reports one error per file and leaves both files holding
    // their old text.
    test::Child<QToolButton>(&dialog, "btnDistribute")->click();
    QVERIFY(boxes.Saw("Error", "The users could not be read; Users.dat was left as it was"));
    QVERIFY(boxes.Saw("Error", "The permission groups could not be read; Groups.dat was left as it was"));
    dialog.accept();
  }
  QCOMPARE(test::ReadFileText(configs.Main().UsersFile()), std::string("kept"));
  QCOMPARE(test::ReadFileText(configs.Main().GroupsFile()), std::string("kept too"));
}

void UsersDialogTest::AFailedDistributionKeepsTheDialogOpen() {
  // The data folder cannot be made while a file stands where its parent
  // should be.
  ConsoleConfigs configs(home_->Configs());
  // The data folder would have to be made inside a plain file, so any write to it fails.
  const std::string blocker = files_->File("blocker");
  configs.Main().data_dir = blocker + "/Data/";
  struct Case {
    const char* name;
    bool users;
    bool groups;
    std::string file;
  };
  // One case marks only the users due and the other only the groups, so each failure names one
  // file.
  const Case cases[] = {
      {"users", true, false, configs.Main().UsersFile()},
      {"groups", false, true, configs.Main().GroupsFile()},
  };
  for (const Case& item : cases) {
    // The blocker is written again in each round because the end of the previous round removed it.
    test::WriteFileText(blocker, "x");
    test::MessageBoxCatcher boxes;
    TfrmUsers dialog(configs.Main());
    dialog.show();
    // The database here is the shared one, so opening shows no box.
    QVERIFY2(boxes.All().empty(), item.name);
    if (item.users) dialog.MarkUsersChanged();
    if (item.groups) dialog.MarkGroupsChanged();
    // The failed write keeps the dialog open and its due mark set, so the data is not lost.
    dialog.accept();
    QVERIFY2(boxes.Saw("Error", QStringLiteral("Cannot write\n") + QString::fromStdString(item.file)),
             item.name);
    QVERIFY2(dialog.isVisible(), item.name);
    QCOMPARE(dialog.UsersChanged(), item.users);
    QCOMPARE(dialog.GroupsChanged(), item.groups);
    // Once the folder can be made, closing writes the file and closes.
    std::filesystem::remove(blocker);
    dialog.accept();
    QVERIFY2(!dialog.isVisible(), item.name);
    QVERIFY2(FileExists(item.file), item.name);
    std::filesystem::remove_all(blocker);
  }
}

void UsersDialogTest::AStoredIdOfOlderRulesDoesNotBlockSaving() {
  // Kept from before "/" was refused in IDs.
  home_->Exec("update tblUser set ID='old/cy' where No=" + std::to_string(cy_));
  Open();
  test::MessageBoxCatcher boxes;
  auto* tree = test::Child<QTreeWidget>(dialog_.get(), "tvAll");
  tree->setCurrentItem(test::ItemStartingWith(tree, "Cy Diaz"));
  QCOMPARE(test::Child<QLineEdit>(dialog_.get(), "edtID")->text(), QStringLiteral("old/cy"));
  QTest::keyClicks(test::Child<QLineEdit>(dialog_.get(), "edtUserName"), QStringLiteral(" Jr"));
  // Saving a changed name must not trip the ID rules on the unchanged ID, so no box appears.
  test::Click(dialog_.get(), "btnSaveNow");
  QVERIFY(boxes.All().empty());
  QCOMPARE(home_->Count("select count(*) from tblUser where ID='old/cy' and Name='Cy Diaz Jr'"), int64_t{1});
  // The typed period is left unsaved, and accept() stores it on closing, again without a box.
  QTest::keyClicks(test::Child<QLineEdit>(dialog_.get(), "edtUserName"), QStringLiteral("."));
  dialog_->accept();
  QVERIFY(boxes.All().empty());
  QVERIFY(!dialog_->isVisible());
  QCOMPARE(home_->Count("select count(*) from tblUser where Name='Cy Diaz Jr.'"), int64_t{1});
}

void UsersDialogTest::AFrozenDatabaseLeavesTheWindowAnswering() {
  test::SilentServer frozen;
  ConsoleConfigs configs(home_->Configs());
  // Database calls go to frozen.Host(), and each wait is limited to one second.
  configs.Main().db_host = frozen.Host();
  test::MessageBoxCatcher boxes;
  TfrmUsers dialog(configs.Main());
  const std::chrono::milliseconds limit(1000);
  dialog.Db().SetTimeLimit(limit);
  int ticks = 0;
  bool working_shown = false;
  QTimer ticker;
  // Ticks every 50 ms while show() loads. They can only arrive if the event loop keeps running
  // during the load, so at least 5 ticks are expected. On the first tick that finds lblWorking
  // visible, the lambda clicks Close once.
  connect(&ticker, &QTimer::timeout, [&] {
    ++ticks;
    const auto* working = dialog.findChild<QLabel*>(QStringLiteral("lblWorking"));
    if (working == nullptr || !working->isVisible() || working_shown) return;
    working_shown = true;
    // Input waits: "Close" clicked meanwhile does nothing.
    test::Click(&dialog, "btnClose");
  });
  ticker.start(50);
  dialog.show();  // loads
  QVERIFY(ticks >= 5);
  QVERIFY(working_shown);
  // The Close click made during the load did not close the dialog. The time-out then shows the
  // error built by DbTimeOutText for the same limit and hides lblWorking.
  QVERIFY(dialog.isVisible());
  QVERIFY(boxes.Saw("Error", QString::fromStdString(DbTimeOutText(limit))));
  QVERIFY(!test::Child<QLabel>(&dialog, "lblWorking")->isVisible());
  // Nothing was read, so nothing is distributed.
  QVERIFY(!dialog.UsersChanged());
}

}  // namespace ksl

// QTEST_MAIN creates the application and runs the slots. The .moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ksl::UsersDialogTest)
#include "users_dialog_test.moc"
