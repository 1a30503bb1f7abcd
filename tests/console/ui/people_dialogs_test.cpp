// The contact requests and the public favourite presets, driven through
// their widgets against a real database, with a stand-in for the main
// service that records what the console tells it.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <mutex>

#include "console/core/console_log.h"
#include "console/core/contacts_store.h"
#include "console/core/favourites_store.h"
#include "console/ui/contact_request_dialog.h"
#include "console/ui/favourites_dialog.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/users_dialog.h"
#include "net/sock_server.h"
#include "people_test_util.h"
#include "shared/frame_format.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

// The main service as far as the console sees it: something on its port
// that takes the notices.
class MainServiceStandIn {
 public:
  explicit MainServiceStandIn(int port) {
    // Each request that arrives is copied into `received_` under the lock, since the handler may
    // run on the server's own thread while the test thread reads the list.
    server_.SetOnRequest([this](const std::string&, Connection&, TCmdPacket& request) {
      std::lock_guard<std::mutex> guard(lock_);
      received_.emplace_back(request, true);
    });
    server_.Start(port);
  }
  ~MainServiceStandIn() { server_.Stop(); }
  void Stop() { server_.Stop(); }
  // The users of each SUB_SVR_CONTACTS_APPROVED notice received so far.
  std::vector<std::vector<int32_t>> Approvals() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::vector<int32_t>> approvals;
    for (TCmdPacket& packet : received_) {
      if (packet.Command != CMD_SERVER || packet.SubCommand != SUB_SVR_CONTACTS_APPROVED) continue;
      // Rewinding is needed because reading moves the parameter position, and the same stored
      // packets are read again on every call.
      packet.Params().Rewind();
      // A missing CNT gives -1, and the loop then reads no users.
      const int32_t count = packet.Params().ReadInteger("CNT", -1);
      std::vector<int32_t> users;
      for (int32_t i = 0; i < count; ++i) users.push_back(packet.Params().ReadInteger());
      approvals.push_back(users);
    }
    return approvals;
  }

 private:
  TSockServer server_;
  std::mutex lock_;
  std::vector<TCmdPacket> received_;  // guarded by lock_
};

QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

}  // namespace

// `initTestCase` opens one database home for all cases, and `init` clears its tables and re-adds
// ann, bo and cy before each case. Their new user numbers are kept in the fields below.
class PeopleDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();

  void ContactRequestsApprovedAndRefused();
  void PublicPresetsWithLinksAndFiles();

 private:
  std::unique_ptr<test::PeopleHome> home_;
  int32_t ann_ = 0;
  int32_t bo_ = 0;
  int32_t cy_ = 0;
};

void PeopleDialogsTest::initTestCase() {
  home_ = std::make_unique<test::PeopleHome>("console_people_dialogs");
  OpenConsoleLog(home_->Home().LogsDir());
}

void PeopleDialogsTest::init() {
  testdb::ClearTables(home_->Db());
  TDBControl& db = home_->Db();
  ReadUnits(db);
  ann_ = *AddUser(db, test::SeedUserRec("ann", "Ann Lee", 1), "h");
  bo_ = *AddUser(db, test::SeedUserRec("bo", "Bo Chen", 1), "h");
  cy_ = *AddUser(db, test::SeedUserRec("cy", "Cy Diaz", 1), "h");
}

void PeopleDialogsTest::cleanupTestCase() { home_.reset(); }

void PeopleDialogsTest::ContactRequestsApprovedAndRefused() {
  TDBControl& db = home_->Db();
  // Three requests are seeded: bo to ann, cy to ann and cy to bo. Ann also has an already approved
  // contact with cy, which is not counted as a request.
  AddContacts(db, {bo_, "bo"}, {{0, ann_, "ann", 0, kContactRequested}});
  AddContacts(db, {cy_, "cy"},
              {{0, ann_, "ann", 0, kContactRequested}, {0, bo_, "bo", 0, kContactRequested}});
  AddContacts(db, {ann_, "ann"}, {{0, cy_, "cy", 0, kContactApproved}});
  MainServiceStandIn main(home_->Main().port);
  test::MessageBoxCatcher boxes;

  TfrmContactRequest dialog(home_->Main());
  dialog.show();
  auto* list = test::Child<QTreeWidget>(&dialog, "lvRequest");
  QCOMPARE(test::Child<QLabel>(&dialog, "lblTotal")->text(), QStringLiteral("Total : 3"));
  QCOMPARE(Column(list, 1), (QStringList{"bo", "cy", "cy"}));
  // Sorting by "To", then the other way round.
  dialog.SortBy(2);
  QCOMPARE(Column(list, 2), (QStringList{"ann", "ann", "bo"}));
  dialog.SortBy(2);
  QCOMPARE(Column(list, 2), (QStringList{"bo", "ann", "ann"}));
  for (int i = 0; i < 3; ++i) QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Checked);

  // cy -> bo is refused, both requests to ann approved: ann is told once.
  list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  QSignalSpy sent(&dialog, &TfrmContactRequest::NoticeSent);
  test::Click(&dialog, "btnApprove");
  // The notice may come while the list is read again after the decision,
  // which waits with events processed: counted, not waited for.
  QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
  // `NoticeSent`'s first argument is true when the notice reached the service.
  QCOMPARE(sent.front().front().toBool(), true);
  QTRY_COMPARE(main.Approvals().size(), size_t{1});
  // Ann received two approved requests but is named only once in the notice.
  QCOMPARE(main.Approvals().front(), (std::vector<int32_t>{ann_}));
  // The two approved requests to ann end with Status 0, and the refused one from cy to bo with
  // Status 4.
  QCOMPARE(
      home_->Count("select count(*) from tblBuddyUser where RefNo=" + std::to_string(ann_) + " and Status=0"),
      int64_t{2});
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(cy_) +
                        " and RefNo=" + std::to_string(bo_) + " and Status=4"),
           int64_t{1});
  // ann's own approved contact was never a request.
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(ann_) +
                        " and Status=2"),
           int64_t{1});
  QCOMPARE(test::Child<QLabel>(&dialog, "lblTotal")->text(), QStringLiteral("Total : 0"));

  // Everything unchecked (the check column's header inverts): all refused,
  // and the notice still goes, with no users.
  AddContacts(db, {ann_, "ann"}, {{0, bo_, "bo", 0, kContactRequested}});
  test::Click(&dialog, "btnReload");
  QCOMPARE(list->topLevelItemCount(), 1);
  // Clicking the check column's header flips every row, so the single new request becomes
  // unchecked.
  emit list->header()->sectionClicked(0);
  QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Unchecked);
  test::Click(&dialog, "btnApprove");
  QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 10000);
  QTRY_COMPARE(main.Approvals().size(), size_t{2});
  QVERIFY(main.Approvals().back().empty());
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(ann_) +
                        " and Status=4"),
           int64_t{1});

  // With the main service gone the administrator is told.
  main.Stop();
  AddContacts(db, {bo_, "bo"}, {{0, cy_, "cy", 0, kContactRequested}});
  test::Click(&dialog, "btnReload");
  test::Click(&dialog, "btnApprove");
  // The longer 15 s limit leaves room for the failed connection attempt.
  QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, 15000);
  QCOMPARE(sent.back().front().toBool(), false);
  const QString expected = QStringLiteral("Cannot connect Server (127.0.0.1:%1)").arg(home_->Main().port);
  // Retried because the error box may arrive after the notice signal.
  QTRY_VERIFY(std::any_of(boxes.All().begin(), boxes.All().end(), [&expected](const auto& seen) {
    return seen.caption == QStringLiteral("Error") && seen.text.startsWith(expected);
  }));
  QCOMPARE(home_->Count("select count(*) from tblBuddyUser where UserNo=" + std::to_string(bo_) +
                        " and RefNo=" + std::to_string(cy_) + " and Status=0"),
           int64_t{1});
}

void PeopleDialogsTest::PublicPresetsWithLinksAndFiles() {
  TDBControl& db = home_->Db();
  // The seed adds project 3, "Beta", with container 10, "Design", and container 12, "Plan", inside
  // container 10.
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Beta"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 10, 0, "Design"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 12, 10, "Plan"));
  test::TempDir files;
  const QString file = QString::fromStdString(files.path() + "starter.fav");
  test::MessageBoxCatcher boxes;

  TfrmPublicFavouritePreset dialog(home_->Main());
  // The file picker always returns the temporary file, so save and load run without a file dialog.
  dialog.SetFilePicker([&file](QWidget*, const FileChoice&) { return file; });
  dialog.show();
  // The name is queued before the trigger because the name dialog opens during it.
  test::AnswerName<TfrmNameInfo>(QStringLiteral("Starter"));
  test::Child<QAction>(&dialog, "popAddPreset")->trigger();
  QCOMPARE(dialog.SelectedPreset(), 1);
  auto* tree = test::Child<QTreeWidget>(&dialog, "tvFavourite");
  QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Public Project Favourites"));
  test::AnswerName<TfrmNameInfo>(QStringLiteral("Work"));
  test::Child<QAction>(&dialog, "popAddFavGroup")->trigger();
  QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Work"));

  // A wrong address is refused; a container address gets its paths.
  test::WhenDialogShows<TfrmAddFavourite>([](TfrmAddFavourite* editor) {
    test::Child<QLineEdit>(editor, "edtFavName")->setText(QStringLiteral("Plan"));
    test::Child<QLineEdit>(editor, "edtAddress")->setText(QStringLiteral("ccn:\\3.99"));
    test::Click(editor, "btnOK");
    QTimer::singleShot(200, editor, [editor] {
      test::Child<QLineEdit>(editor, "edtAddress")->setText(QStringLiteral("ccn:\\3.12"));
      QVERIFY(test::Child<QCheckBox>(editor, "chkCheckNew")->isEnabled());
      QVERIFY(!test::Child<QPlainTextEdit>(editor, "memFilter")->isEnabled());
      test::Child<QCheckBox>(editor, "chkCheckNew")->setChecked(true);
      QVERIFY(test::Child<QPlainTextEdit>(editor, "memFilter")->isEnabled());
      test::Child<QPlainTextEdit>(editor, "memFilter")->setPlainText(QStringLiteral("Play\n -Master\n"));
      test::Click(editor, "btnAddMe");
      test::Click(editor, "btnOK");
    });
  });
  test::Child<QAction>(&dialog, "popAddFavourite")->trigger();
  QVERIFY(boxes.Saw("Error", "Wrong Address! Please check the link address"));
  // The single link stored under preset 1 carries the full name path and the matching number path.
  // The path starts with 0 for the project level, as in "0|10|12|".
  std::vector<TFavouriteLink> links = ReadFavouriteLinks(db, {1, true});
  QCOMPARE(links.size(), size_t{1});
  QCOMPARE(links[0].Hierarchy, std::string("Beta\\Design\\Plan\\"));
  QCOMPARE(links[0].Hierarchy_Nos, std::string("0|10|12|"));
  QCOMPARE(links[0].PrjNo, 3);
  // Filter lines are trimmed and lowercased, a line without a sign gets "+", the blank line is
  // dropped, and `btnAddMe` appends "+${me}".
  QCOMPARE(links[0].Filter, (std::vector<std::string>{"+play", "-master", "+${me}"}));
  QVERIFY(links[0].CheckNew);

  // Saved, deleted and loaded back from the file.
  test::Child<QAction>(&dialog, "popSaveFavourites")->trigger();
  tree->clearSelection();
  test::ItemStartingWith(tree, "Plan")->setSelected(true);
  boxes.Answer(QMessageBox::Yes);
  test::Child<QAction>(&dialog, "popDeleteFavourites")->trigger();
  QVERIFY(ReadFavouriteLinks(db, {1, true}).empty());
  boxes.Answer(QMessageBox::Ok);
  test::Child<QAction>(&dialog, "popLoadFavourites")->trigger();
  links = ReadFavouriteLinks(db, {1, true});
  QCOMPARE(links.size(), size_t{1});
  QCOMPARE(links[0].Hierarchy, std::string("Beta\\Design\\Plan\\"));
  QVERIFY(test::ItemStartingWith(tree, "Plan") != nullptr);
  // A group that holds a link is not deleted.
  tree->clearSelection();
  test::ItemStartingWith(tree, "Work")->setSelected(true);
  boxes.Answer(QMessageBox::Yes);
  boxes.Clear();
  // A group that still holds a link is refused with an error, and the group remains.
  test::Child<QAction>(&dialog, "popDeleteFavGroup")->trigger();
  QVERIFY(boxes.Saw("Error", "Please select the other group"));
  QCOMPARE(ReadFavouriteGroups(db, {1, true}).size(), size_t{1});

  // A user picks the preset on the Favourites page; deleting the preset
  // leaves the user with none. (The editor steps aside so that the picker
  // is the one preset dialog on screen.)
  dialog.hide();
  {
    TfrmUsers users(home_->Main());
    users.show();
    auto* all = test::Child<QTreeWidget>(&users, "tvAll");
    all->setCurrentItem(test::ItemStartingWith(all, "Bo Chen"));
    test::Child<QTabWidget>(&users, "pcUserInfo")->setCurrentIndex(1);
    // The picker opens with no preset selected (0). Choosing preset 1 stores it for Bo, whose
    // favourites tree then shows the public favourites above the user's own.
    test::WhenDialogShows<TfrmPublicFavouritePreset>([](TfrmPublicFavouritePreset* picker) {
      QCOMPARE(picker->SelectedPreset(), 0);
      picker->SelectPreset(1);
      test::Click(picker, "btnOK");
    });
    test::Click(&users, "btnSelectPreset");
    QCOMPARE(ReadUserPreset(db, bo_), 1);
    auto* own = test::Child<QTreeWidget>(&users, "tvFavourite");
    QCOMPARE(own->topLevelItem(0)->text(0), QStringLiteral("Public Project Favourites"));
    QVERIFY(test::ItemStartingWith(own, "Plan") != nullptr);
    QCOMPARE(own->topLevelItem(1)->text(0), QStringLiteral("My Project Favourites"));
    users.hide();
  }
  dialog.show();
  boxes.Answer(QMessageBox::Yes);
  // Deleting the preset resets Bo's choice to 0 and leaves no presets and an empty tree.
  test::Child<QAction>(&dialog, "popDeletePreset")->trigger();
  QCOMPARE(ReadUserPreset(db, bo_), 0);
  QVERIFY(ReadPresets(db).empty());
  QCOMPARE(tree->topLevelItemCount(), 0);
}

}  // namespace ksl

// QTEST_MAIN provides `main()`. The `.moc` include is needed for the `Q_OBJECT` class in this
// file.
QTEST_MAIN(ksl::PeopleDialogsTest)
#include "people_dialogs_test.moc"
