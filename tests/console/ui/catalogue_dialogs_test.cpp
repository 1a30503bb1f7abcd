// The container types and the Servers dialog driven through their widgets
// against the private test database: a type with fields and formulas saved
// and its Classid.dat read back; formulas refused with the problem named;
// the Servers dialog writing nothing until saved; servers added; a project
// group moved with its log store copied, verified and kept as a backup.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "console/core/servers_model.h"
#include "console/core/task_class_model.h"
#include "console/core/task_class_store.h"
#include "console/ui/servers_dialog.h"
#include "console/ui/task_class_dialog.h"
#include "console/ui/task_class_editors.h"
#include "people_test_util.h"
#include "projsvc/proj_server.h"
#include "served_file.h"
#include "shared/fileutil.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

using test::Child;
using test::Click;

// Answers the next field-group dialog.
void AnswerGroup(const QString& name, const QString& description) {
  // The tests call this before the step that opens the field-group dialog (dialog.NewGroup()), so
  // the handler is waiting when that dialog appears. It then fills the two fields and presses OK.
  test::WhenDialogShows<TfrmFieldGroup>([name, description](TfrmFieldGroup* dialog) {
    Child<QLineEdit>(dialog, "edtName")->setText(name);
    Child<QLineEdit>(dialog, "edtDescription")->setText(description);
    Click(dialog, "btnOK");
  });
}

// Answers the next field or formula dialog; with `cancel_after_ok` it
// presses OK, and Cancel when OK did not close it (a refused text).
void AnswerFormula(const QString& name, const QString& formula, int data_type = -1,
                   bool cancel_after_ok = false) {
  // The handler runs later, after this function has returned, so it captures the arguments by
  // value; references to the parameters would no longer be valid by then.
  test::WhenDialogShows<TfrmFormulaField>([=](TfrmFormulaField* dialog) {
    Child<QLineEdit>(dialog, "edtName")->setText(name);
    // A data_type of -1 leaves the type combo as the dialog set it. The tests pass 0 or 3 for
    // fields and nothing for formulas.
    if (data_type >= 0) Child<QComboBox>(dialog, "cbDataType")->setCurrentIndex(data_type);
    Child<QLineEdit>(dialog, "edtFormula")->setText(formula);
    Click(dialog, "btnOK");
    // A refused text leaves the dialog open behind its error box, so Cancel closes it and the call
    // that opened it can return. An accepted text has already closed it, so Cancel is pressed only
    // when the dialog is still visible.
    if (cancel_after_ok && dialog->isVisible()) Click(dialog, "btnCancel");
  });
}

// Matches by prefix, so the first item whose caption starts with `caption` wins; "Verts" must not
// be the start of an earlier caption. Clearing the selection first leaves exactly this item
// current and selected, and the dialog's commands act on it. A missing caption ends the test at
// once through qFatal.
QTreeWidgetItem* Select(QTreeWidget* tree, const QString& caption) {
  QTreeWidgetItem* item = test::ItemStartingWith(tree, caption);
  if (item == nullptr) qFatal("no item %s", qPrintable(caption));
  tree->clearSelection();
  tree->setCurrentItem(item);
  item->setSelected(true);
  return item;
}

std::string Text(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  std::string text = "<none>";
  db.ReadFirstRow([&text](const DbRow& row) { text = row[0].AsString(); });
  return text;
}

}  // namespace

class CatalogueDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void TypeWithFieldsAndFormulasIsDistributed();
  void FormulasAreRefusedWithTheProblem_data();
  void FormulasAreRefusedWithTheProblem();
  void PartialCatalogueIsNotDistributed();
  void ServersDialogWritesNothingUntilSaved();
  void FailedSaveWritesNothingAndIsNotRepeated();
  void ServersAreAddedAndRefused();
  void ProjectsAreCreatedAndRenamed();
  void ProjectGroupMovesWithItsLogStore();
  void MoveOfAnEnabledGroupIsRefused();

 private:
  std::unique_ptr<test::PeopleHome> home_;
};

// One database and program folder serve every test. Rows are cleared before each test in init(),
// but files written under the folder, such as Classid.dat, outlast a test.
void CatalogueDialogsTest::initTestCase() { home_ = std::make_unique<test::PeopleHome>("console_catalogue"); }

void CatalogueDialogsTest::init() { testdb::ClearTables(home_->Db()); }

// Builds group MSH with field Verts (type 0), field Total (type 3, computed from Verts) and
// formula VidMeg under Verts. A dropped group then starts type MOD for project Beta, and a global
// formula is added. The distributed Classid.dat must equal the expected catalogue, both as read
// back and byte for byte.
void CatalogueDialogsTest::TypeWithFieldsAndFormulasIsDistributed() {
  testdb::SeedProject(home_->Db(), testdb::ProjectSeed(3, 0, "Alpha"));
  testdb::SeedProject(home_->Db(), testdb::ProjectSeed(7, 0, "Beta"));
  test::MessageBoxCatcher boxes;
  TfrmPrjTaskClassID dialog(home_->Main());
  dialog.show();
  auto* groups = Child<QTreeWidget>(&dialog, "tvFieldGroups");

  // The name is entered in lower case; the tree shows it as "MSH - Mesh", which the Select below
  // depends on.
  AnswerGroup("msh", "Mesh");
  dialog.NewGroup();
  Select(groups, "MSH - Mesh");
  AnswerFormula("Verts", "", 0);
  dialog.NewField();
  Select(groups, "MSH - Mesh");
  AnswerFormula("Total", "${Verts} + 1", 3);
  dialog.NewField();
  // Selecting the field Verts makes the next formula belong to that field, so VidMeg lands in
  // verts.Formulas rather than in the group.
  Select(groups, "Verts");
  AnswerFormula("VidMeg", "${Verts} * 2");
  dialog.NewFormula();
  // The two fields and the formula sit inside the group, so the catalogue still counts one group.
  QCOMPARE(dialog.Catalogue().Groups.size(), size_t{1});

  // A field group dropped on the type tree starts a type with that group.
  bool preselected = false;
  // The property dialog opened by the drop is answered here. preselected records whether the
  // dropped group (combo index 1) was already chosen. Typed values come back normalised in the
  // expected file: "mod" as "MOD" and ".OBJ; .fbx" as ".obj; .fbx". Item 1 is Beta, so only
  // project 7 is listed.
  test::WhenDialogShows<TfrmClassIDProperty>([&preselected](TfrmClassIDProperty* properties) {
    preselected = Child<QComboBox>(properties, "cbFieldGroup")->currentIndex() == 1;
    Child<QLineEdit>(properties, "edtName")->setText("mod");
    Child<QLineEdit>(properties, "edtDescription")->setText("Model");
    Child<QLineEdit>(properties, "edtFileExt")->setText(".OBJ; .fbx");
    auto* projects = Child<QListWidget>(properties, "lbProjects");
    projects->item(1)->setCheckState(Qt::Checked);  // Beta
    Click(properties, "btnOK");
  });
  {
    auto* types = Child<QTreeWidget>(&dialog, "tvClassID");
    QMimeData drag;
    drag.setData("application/x-kestrelune-field-group", "MSH");
    const QPoint at = types->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(types->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(types->viewport(), &drop);
    // Polls until the type exists rather than checking once after the drop event.
    QTRY_VERIFY(dialog.Catalogue().FindType("MOD") != nullptr);
  }
  QVERIFY(preselected);

  dialog.GlobalAddNew();
  Child<QLineEdit>(&dialog, "edtGlobalName")->setText("Sum");
  // A global formula names its target by group, field and formula, joined by dots.
  Child<QLineEdit>(&dialog, "edtGlobalFormula")->setText("${MSH.Verts.VidMeg} * 3");
  Click(&dialog, "btnGlobalOK");
  QVERIFY(dialog.TypesChanged());
  QCOMPARE(boxes.All().size(), size_t{0});

  // Distribute writes the file and clears TypesChanged. Both the parsed file and its raw bytes are
  // compared with the expected catalogue.
  QVERIFY(dialog.Distribute());
  QVERIFY(!dialog.TypesChanged());
  std::string bytes;
  QVERIFY(ReadFileBytes(dialog.ClassIdPath(), 1 << 20, bytes));
  const std::optional<TTaskClassIDFileBase> file = ReadClassIdFile(bytes);
  QVERIFY(file.has_value());
  TTaskClassIDFileBase expected;
  TFormulaField verts;
  verts.No = 1;
  verts.FieldName = "Verts";
  verts.Formulas = {{1, "VidMeg", "${Verts} * 2", false}};
  TFormulaField total;
  total.No = 2;
  total.FieldName = "Total";
  total.DataType = 3;
  total.CalcFormula = "${Verts} + 1";
  expected.Groups = {{"MSH", "Mesh", {verts, total}}};
  expected.Types = {{"MOD", "Model", ".obj; .fbx", "MSH", false, {7}}};
  expected.Globals = {{1, "Sum", "${MSH.Verts.VidMeg} * 3", false}};
  QVERIFY(*file == expected);
  // Hex on both sides, so a failure prints the bytes that differ instead of unreadable binary.
  QCOMPARE(QByteArray::fromStdString(bytes).toHex(), QByteArray::fromStdString(expected.FileBytes()).toHex());

  // A change made elsewhere reaches the file: it is read again just before.
  home_->Exec("update tblFormulaFieldGroup set Description='Meshes'");
  dialog.GlobalAddNew();
  Child<QLineEdit>(&dialog, "edtGlobalName")->setText("Twice");
  Child<QLineEdit>(&dialog, "edtGlobalFormula")->setText("${MSH.Verts.VidMeg} * 2");
  Click(&dialog, "btnGlobalOK");
  // accept() with an unsaved change writes the file before closing. The result holds the new
  // description and both globals, Sum and Twice.
  dialog.accept();  // closing with a change distributes first
  QVERIFY(ReadFileBytes(dialog.ClassIdPath(), 1 << 20, bytes));
  const std::optional<TTaskClassIDFileBase> closed = ReadClassIdFile(bytes);
  QVERIFY(closed.has_value());
  QCOMPARE(QString::fromStdString(closed->Groups[0].Description), QString("Meshes"));
  QCOMPARE(closed->Globals.size(), size_t{2});
}

// Each row opens a field or formula dialog from the node `on`, enters an invalid name or formula,
// and expects an "Error" box carrying `message`.
void CatalogueDialogsTest::FormulasAreRefusedWithTheProblem_data() {
  QTest::addColumn<QString>("on");  // the node the dialog opens from
  QTest::addColumn<bool>("field");  // a field (else a formula)
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("formula");
  QTest::addColumn<QString>("message");
  // Total is computed from Verts, so making Verts refer to Total closes the loop Verts -> Total ->
  // Verts.
  QTest::newRow("cycle through a field") << "Total" << true << "Verts"
                                         << "${Total}"
                                         << "Circular reference: Verts -> Total -> Verts";
  QTest::newRow("unknown field") << "MSH" << true << "Area"
                                 << "${Faces} * 2"
                                 << "Unknown reference \"${Faces}\"";
  QTest::newRow("unbalanced") << "MSH" << true << "Area"
                              << "${Verts * 2"
                              << "Unbalanced \"${\" in the formula";
  QTest::newRow("dot in name") << "MSH" << true << "A.B"
                               << ""
                               << "Cannot use \".\"";
  QTest::newRow("same name") << "MSH" << true << "Total"
                             << ""
                             << "Same name already exists";
  // Half refers to itself, so the cycle closes at once: Half -> Half.
  QTest::newRow("formula cycle") << "VidMeg" << false << "Half"
                                 << "${Half} + ${VidMeg}"
                                 << "Circular reference: Half -> Half";
  QTest::newRow("empty formula") << "VidMeg" << false << "Half"
                                 << ""
                                 << "Please insert value";
}

// Seeds group MSH with Verts (No 1, type 0) and Total (No 2, type 3, ${Verts}+1), plus the formula
// VidMeg on field 1. The counts checked at the end are taken from this seed.
void CatalogueDialogsTest::FormulasAreRefusedWithTheProblem() {
  QFETCH(QString, on);
  QFETCH(bool, field);
  QFETCH(QString, name);
  QFETCH(QString, formula);
  QFETCH(QString, message);
  TDBControl& db = home_->Db();
  AddFieldGroup(db, "MSH", "");
  TFormulaField verts;
  verts.FieldName = "Verts";
  AddFormulaField(db, "MSH", verts);
  TFormulaField total;
  total.FieldName = "Total";
  total.DataType = 3;
  total.CalcFormula = "${Verts}+1";
  AddFormulaField(db, "MSH", total);
  AddFormulaText(db, "MSH", 1, {0, "VidMeg", "${Verts}*2", false});

  TfrmPrjTaskClassID dialog(home_->Main());
  test::MessageBoxCatcher boxes;
  Select(Child<QTreeWidget>(&dialog, "tvFieldGroups"), on);
  // Only the first row uses the name Verts. It edits the existing field through Properties instead
  // of adding a new one.
  const bool editing_verts = name == "Verts";
  // Fields are given type 3 so that a stored edit would show in the DataType check below; formulas
  // leave the type alone.
  AnswerFormula(name, formula, field ? 3 : -1, true);
  if (editing_verts) {
    // Verts itself is edited into a calculation on Total.
    Select(Child<QTreeWidget>(&dialog, "tvFieldGroups"), "Verts");
    dialog.Properties();
  } else if (field) {
    dialog.NewField();
  } else {
    dialog.NewFormula();
  }
  // On failure the message shows the first box's text, or "no box" when none appeared.
  QVERIFY2(boxes.Saw("Error", message),
           qPrintable(boxes.All().empty() ? QString("no box") : boxes.All()[0].text));
  // Nothing was stored.
  QCOMPARE(QString::fromStdString(Text(db, "select count(*) from tblFormulaField")), QString("2"));
  QCOMPARE(QString::fromStdString(Text(db, "select count(*) from tblFormulaText")), QString("1"));
  QCOMPARE(QString::fromStdString(Text(db, "select DataType from tblFormulaField where No=1")), QString("0"));
}

// Field 9 names group ABC, which does not exist, so loading stops with an error. A catalogue
// loaded only in part must not be distributed.
void CatalogueDialogsTest::PartialCatalogueIsNotDistributed() {
  home_->Exec("insert into tblFormulaFieldGroup (Name, Description) values ('MSH', 'Mesh')");
  home_->Exec("insert into tblFormulaField (FieldGroup, No, FieldName) values ('MSH', 1, 'Verts')");
  // Its group is missing, and it sorts first: loading stops before Verts.
  home_->Exec("insert into tblFormulaField (FieldGroup, No, FieldName) values ('ABC', 9, 'Lost')");
  test::MessageBoxCatcher boxes;
  TfrmPrjTaskClassID dialog(home_->Main());
  QVERIFY(boxes.Saw("Error", "Not Found\nCheck Databse and reload - Field number #9"));
  boxes.Clear();
  // The folder is shared by all tests, so a Classid.dat written by an earlier test is removed
  // first; otherwise the final FileExists check would fail for an unrelated reason.
  std::filesystem::remove(dialog.ClassIdPath());  // an earlier test's
  // The refusal repeats the load error after its own first words, so exactly one box appears and
  // it ends with "Field number #9".
  QVERIFY(!dialog.Distribute());
  QCOMPARE(boxes.All().size(), size_t{1});
  QVERIFY2(boxes.All()[0].text.startsWith("Classid.dat is not distributed") &&
               boxes.All()[0].text.endsWith("Field number #9"),
           qPrintable(boxes.All()[0].text));
  QVERIFY(!FileExists(dialog.ClassIdPath()));
}

// ---------------------------------------------------------------- servers

void CatalogueDialogsTest::ServersDialogWritesNothingUntilSaved() {
  test::MessageBoxCatcher boxes;
  // One port per service, five here. The dialog starts from placeholder host names and stores
  // nothing until Save.
  std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
  TfrmServers dialog(home_->Main(), ports, "", {});
  QVERIFY(dialog.HasUnsaved());
  QCOMPARE(home_->Count("select count(*) from tblSvrConf"), 0);
  QCOMPARE(home_->Count("select count(*) from tblProject"), 0);
  auto* tree = Child<QTreeWidget>(&dialog, "tvServers");
  QVERIFY(test::ItemStartingWith(tree, "MainServerHostName:10101") != nullptr);
  QVERIFY(test::ItemStartingWith(tree, "ProjectServerHostName:10102") != nullptr);
  QVERIFY(test::ItemStartingWith(tree, "UpgradeServerHostName:10105") != nullptr);

  Click(&dialog, "btnSave");
  QVERIFY(!dialog.HasUnsaved());
  // Five ports give four stored server rows. The message server (SvrType 3) keeps its port 10104.
  QCOMPARE(home_->Count("select count(*) from tblSvrConf"), 4);
  QCOMPARE(QString::fromStdString(
               Text(home_->Db(), "select concat(Address,':',Port) from tblSvrConf where SvrType=3")),
           QString("MessageServerHostName:10104"));
  // Project 0 on the least used project and repository servers.
  QCOMPARE(
      QString::fromStdString(Text(home_->Db(),
                                  "select concat(p.Name,':',s.SvrType,':',p.ProjEnabled) from tblProject p"
                                  " join tblSvrConf s on s.No=p.ProjSvrNo where p.No=0")),
      QString("Coordinate:1:T"));
  // Project 0 also gets a repository server: one server row of SvrType 2 is referenced by
  // RepoSvrNo.
  QCOMPARE(
      home_->Count("select count(*) from tblProject p join tblSvrConf s on s.No=p.RepoSvrNo and s.SvrType=2"),
      1);
  QCOMPARE(boxes.All().size(), size_t{0});
}

// The trigger makes the insert of project 0 fail with SQLSTATE 45000. The server rows of the same
// Save must be gone too, and the dialog still counts as unsaved.
void CatalogueDialogsTest::FailedSaveWritesNothingAndIsNotRepeated() {
  test::MessageBoxCatcher boxes;
  std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
  TfrmServers dialog(home_->Main(), ports, "", {});
  // Project 0 cannot be written: the servers of that Save go too.
  home_->Exec(
      "create trigger refuse_projects before insert on tblProject for each row"
      " signal sqlstate '45000' set message_text = 'projects refused'");
  Click(&dialog, "btnSave");
  // Dropped right after the click, because init() clears rows but not triggers; left in place, it
  // would refuse every later insert into tblProject.
  home_->Exec("drop trigger refuse_projects");
  QCOMPARE(boxes.All().size(), size_t{1});
  QVERIFY(boxes.All()[0].text.contains("projects refused"));
  QCOMPARE(home_->Count("select count(*) from tblSvrConf"), 0);
  QVERIFY(dialog.HasUnsaved());

  // A second Save, from a window opened before the first, adds no second
  // server of a kind.
  TfrmServers stale(home_->Main(), ports, "", {});
  Click(&dialog, "btnSave");
  QVERIFY(!dialog.HasUnsaved());
  stale.Save();
  QVERIFY(!stale.HasUnsaved());
  QCOMPARE(home_->Count("select count(*) from tblSvrConf"), 4);
  QCOMPARE(home_->Count("select count(*) from tblSvrConf where SvrType=3"), 1);
  QCOMPARE(home_->Count("select count(*) from tblProject where No=0"), 1);
}

// A message server (No 1) is seeded first. The added project server therefore gets No 2, and a
// second message server is refused.
void CatalogueDialogsTest::ServersAreAddedAndRefused() {
  test::MessageBoxCatcher boxes;
  testdb::SeedServer(home_->Db(), 1, 3, "chat.example", 10104);
  std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
  TfrmServers dialog(home_->Main(), ports, "", {});
  dialog.show();
  auto* tree = Child<QTreeWidget>(&dialog, "tvServers");
  QSignalSpy done(&dialog, &TfrmServers::BackgroundDone);

  Select(tree, "Kestrelune Project");
  Child<QComboBox>(&dialog, "cbAddress")->setEditText("127.0.0.1");
  Child<QSpinBox>(&dialog, "sePort")->setValue(home_->Home().Port(kSvrProject));
  Click(&dialog, "btnAdd");
  QCOMPARE(QString::fromStdString(Text(
               home_->Db(), "select concat(No,':',SvrType,':',Address) from tblSvrConf where SvrType=1")),
           QString("2:1:127.0.0.1"));
  // The connection test of the new server runs in the background, and BackgroundDone reports its
  // end.
  QVERIFY(done.wait(15000));  // its connection test (nothing listens there)

  Select(tree, "Kestrelune Messenger");
  Child<QComboBox>(&dialog, "cbAddress")->setEditText("second.example");
  Click(&dialog, "btnAdd");
  QVERIFY(boxes.Saw("Error", "Sorry, cannot add more than one message server"));
  QCOMPARE(home_->Count("select count(*) from tblSvrConf where SvrType=3"), 1);

  // A server that still holds a project is not deleted.
  testdb::SeedProject(home_->Db(), testdb::ProjectSeed(3, 0, "Alpha"));
  home_->Exec("update tblProject set ProjSvrNo=2");
  // The project was moved to server 2 by SQL, so the tree is rebuilt before that server's item is
  // looked up.
  dialog.Refresh();
  dialog.findChild<QTreeWidget*>("tvServers")->setCurrentItem(dialog.FindServerItem(2));
  Click(&dialog, "btnDelete");
  // Server 2 holds project 3, so deleting it is refused and its row stays.
  QVERIFY(boxes.Saw("Error", "Cannot Delete\nPlease delete sub nodes"));
  QCOMPARE(home_->Count("select count(*) from tblSvrConf where No=2"), 1);
}

void CatalogueDialogsTest::ProjectsAreCreatedAndRenamed() {
  test::MessageBoxCatcher boxes;
  test::TempDir store;
  testdb::SeedServer(home_->Db(), 1, kSvrProject, "127.0.0.1", 10102);
  testdb::SeedServer(home_->Db(), 2, kSvrRepository, "127.0.0.1", 10103);
  std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
  TfrmServers dialog(home_->Main(), ports, store.path(), {});
  dialog.show();
  auto* tree = Child<QTreeWidget>(&dialog, "tvServers");
  const auto create = [&dialog](const QString& name) {
    test::WhenDialogShows<TfrmNewProject>([name](TfrmNewProject* entry) {
      Child<QLineEdit>(entry, "edtProjectName")->setText(name);
      Click(entry, "btnOK");
    });
    Click(&dialog, "btnNewProject");
  };

  create("Alpha");
  const std::string alpha = Text(home_->Db(), "select No from tblProject where Name='Alpha'");
  // No=PNo yields 1 for a top-level project, which is its own group. It is placed on project
  // server 1 and repository server 2, enabled.
  QCOMPARE(QString::fromStdString(Text(home_->Db(),
                                       "select concat(No=PNo,':',ProjSvrNo,':',RepoSvrNo,':',ProjEnabled)"
                                       " from tblProject where Name='Alpha'")),
           QString("1:1:2:T"));
  QVERIFY(dialog.FindProjectItem(std::stoi(alpha), kSvrProject) != nullptr);
  // This machine's project server: the group folder is made here.
  QVERIFY(std::filesystem::is_directory(store.path() + alpha));

  // With the project selected, the new one joins its group.
  tree->setCurrentItem(dialog.FindProjectItem(std::stoi(alpha), kSvrProject));
  create("Alpha Sub");
  QCOMPARE(QString::fromStdString(Text(home_->Db(), "select PNo from tblProject where Name='Alpha Sub'")),
           QString::fromStdString(alpha));
  QCOMPARE(boxes.All().size(), size_t{0});

  // Renamed; a name another project has is refused with the reason.
  const auto rename = [&dialog](const QString& name) {
    test::WhenDialogShows<QInputDialog>([name](QInputDialog* input) {
      input->setTextValue(name);
      input->accept();
    });
    Click(&dialog, "btnRename");
  };
  tree->setCurrentItem(dialog.FindProjectItem(std::stoi(alpha), kSvrProject));
  rename("Beta");
  QCOMPARE(home_->Count("select count(*) from tblProject where Name='Beta'"), 1);
  tree->setCurrentItem(dialog.FindProjectItem(
      std::stoi(Text(home_->Db(), "select No from tblProject where Name='Alpha Sub'")), kSvrProject));
  // "beta" differs from the existing "Beta" only in case and is still refused: one box, and the
  // old name stays.
  rename("beta");
  QCOMPARE(boxes.All().size(), size_t{1});
  QCOMPARE(home_->Count("select count(*) from tblProject where Name='Alpha Sub'"), 1);
}

// Group 3 (projects 3 and 4) moves from project server 1 to server 2. Its folder 3/10/1 (group,
// container, log), the attachment's size and DOS time stamp, and MaxNo.dat must all arrive under
// the new root. The old folder is kept under another name, and the moved log is then served by a
// project service on the new store.
void CatalogueDialogsTest::ProjectGroupMovesWithItsLogStore() {
  test::MessageBoxCatcher boxes;
  // Every question box is answered Yes, so the move's confirmations go ahead.
  boxes.Answer(QMessageBox::Yes);
  test::TempDir disks;
  const std::string old_root = disks.path() + "old/Container_Logs/";
  const std::string new_root = disks.path() + "new/Container_Logs/";
  // A group folder with a log and an attachment, dated.
  const std::string log_dir = old_root + "3/10/1/";
  QVERIFY(ForceFolder(log_dir + "files"));
  QVERIFY(ReplaceFileContents(log_dir + "logs_body.dat", "body"));
  QVERIFY(ReplaceFileContents(log_dir + "files/plan.pdf", std::string(200000, 'p')));
  QVERIFY(SetFileStamp(log_dir + "files/plan.pdf", PackDosDateTime(1'500'000'000)));
  QVERIFY(WriteNumberFile(old_root + "3/MaxNo.dat", 10));

  TDBControl& db = home_->Db();
  testdb::SeedServer(db, 1, 1, "old.example", 10102);
  testdb::SeedServer(db, 2, 1, "new.example", 10102);
  testdb::SeedServer(db, 3, 2, "repo.example", 10103);
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Alpha"));
  testdb::SeedProject(db, testdb::ProjectSeed(4, 3, "Alpha Sub"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 10, 0, "Plans"));
  testdb::SeedLog(db, testdb::LogSeed(3, 10, 1));
  // All projects are disabled first, because an enabled project stops a group move.
  home_->Exec("update tblProject set ProjSvrNo=1, RepoSvrNo=3, ProjEnabled='F'");

  std::vector<TCmdPacket> notices;
  std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
  TfrmServers dialog(home_->Main(), ports, "",
                     [&notices](TCmdPacket packet) { notices.emplace_back(packet, true); });
  // Server 1's store is the old root and any other server's is the new root, so both sides live in
  // the temporary folder.
  dialog.SetStoreRootFinder([&](const ServerRow& server) { return server.No == 1 ? old_root : new_root; });
  QSignalSpy done(&dialog, &TfrmServers::BackgroundDone);
  dialog.MoveProject(3, kSvrProject, 2);
  QVERIFY(done.wait(30000));
  QCOMPARE(home_->Count("select count(*) from tblProject where ProjSvrNo=2"), 2);
  std::string body;
  QVERIFY(ReadFileBytes(new_root + "3/10/1/logs_body.dat", 100, body));
  QCOMPARE(QString::fromStdString(body), QString("body"));
  QCOMPARE(FileSize32(new_root + "3/10/1/files/plan.pdf"), 200000u);
  QCOMPARE(FileStamp(new_root + "3/10/1/files/plan.pdf"), PackDosDateTime(1'500'000'000));
  QCOMPARE(ReadNumberFile(new_root + "3/MaxNo.dat"), 10);
  // The old folder is kept whole, out of the way.
  QVERIFY(!FolderExists(old_root + "3"));
  // The old group folder is renamed, not deleted: exactly one subfolder remains under the old root
  // and still holds the attachment.
  StringList kept;
  ListSubfolders(old_root, kept);
  QCOMPARE(kept.size(), size_t{1});
  QVERIFY(FileExists(kept[0] + "/10/1/files/plan.pdf"));
  QVERIFY(dialog.FindProjectItem(3, kSvrProject)->parent() == dialog.FindServerItem(2));
  {
    // The project service of the new server serves the moved log.
    test::MainServiceStandIn main_service;
    testdb::SeedServer(db, 9, 0, "127.0.0.1", main_service.Port());
    TSvrPrjConfig config(disks.path() + "home/");
    const DbSettings settings = db.Settings();
    config.db_host = settings.host;
    config.db_name = settings.database;
    config.db_user = settings.user;
    config.db_password = settings.password;
    config.data_dir = disks.path() + "new/";
    QVERIFY(ForceFolder(config.temp_dir));
    TSockProjSvr server(config);
    server.Start(0);
    const std::string served =
        test::ServedFile(server.Port(), {3, 3, 10}, 1, "plan.pdf", disks.path() + "got");
    QCOMPARE(served.size(), size_t{200000});
    home_->Exec("delete from tblSvrConf where No=9");
  }

  // Moving back: the copy already there stops nothing, and a failed copy
  // (a target that exists) changes no row.
  QVERIFY(ForceFolder(old_root + "3"));
  dialog.MoveProject(3, kSvrProject, 1);
  QVERIFY(done.wait(30000));
  QVERIFY(boxes.Saw("Cannot move.", QString::fromStdString("The folder already exists: " + old_root + "3")));
  QCOMPARE(home_->Count("select count(*) from tblProject where ProjSvrNo=2"), 2);
  QVERIFY(FolderExists(new_root + "3/10/1"));

  // Disabling sends the notice; an enabled sub-project stops the group.
  dialog.findChild<QTreeWidget*>("tvServers")->setCurrentItem(dialog.FindProjectItem(4, kSvrProject));
  Click(&dialog, "btnEnable");
  boxes.Clear();
  dialog.MoveProject(3, kSvrProject, 1);
  QVERIFY(boxes.Saw("Cannot move.", "Please set child project to be disable"));
  Click(&dialog, "btnDisable");
  QCOMPARE(notices.size(), size_t{1});
  // The parameters are rewound before they are read back from the stored notice.
  notices[0].Params().Rewind();
  QCOMPARE(notices[0].SubCommand, uint16_t{SUB_SVR_PROJECT_DISABLED});
  QCOMPARE(notices[0].Params().ReadInteger("PRJNO"), 4);
  QCOMPARE(home_->Count("select count(*) from tblProject where ProjEnabled='T'"), 0);
}

// Calls MoveProjectGroup directly, without the dialog's own check. An enabled project must still
// stop the move: nothing is created under the target root, and the group stays on server 1.
void CatalogueDialogsTest::MoveOfAnEnabledGroupIsRefused() {
  // The check runs again inside the move, with the rows locked.
  TDBControl& db = home_->Db();
  testdb::SeedServer(db, 1, 1, "old.example", 10102);
  testdb::SeedServer(db, 2, 1, "new.example", 10102);
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Alpha"));
  home_->Exec("update tblProject set ProjSvrNo=1, ProjEnabled='T'");
  test::TempDir disks;
  QVERIFY(ForceFolder(disks.path() + "a/3/1"));
  GroupMove move;
  move.group = 3;
  move.target_server = 2;
  move.source_root = disks.path() + "a/";
  move.target_root = disks.path() + "b/";
  const GroupMoveOutcome outcome = MoveProjectGroup(db, move);
  QVERIFY(!outcome.moved);
  QCOMPARE(QString::fromStdString(outcome.problem), QString("Please set child project to be disable"));
  QVERIFY(!FolderExists(disks.path() + "b/3"));
  // Count returns the first column of the first row, here ProjSvrNo, which must still be 1.
  QCOMPARE(home_->Count("select ProjSvrNo from tblProject"), 1);
}

}  // namespace ksl

// QTEST_MAIN, unlike a GUI-less test, because the dialogs under test are widgets and need a
// QApplication.
QTEST_MAIN(ksl::CatalogueDialogsTest)
#include "catalogue_dialogs_test.moc"
