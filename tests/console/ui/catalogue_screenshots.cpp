// Pictures of the catalogue and installation pages for the documentation,
// on a database of the private test server (scripts/testdb.sh) filled with
// an engineering firm's field groups, container types, servers and
// projects: task_classes.png, formula_field.png, servers.png,
// update_client.png, update_client_copying.png, import_preview.png and
// import_done.png.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <memory>

#include "console/core/task_class_store.h"
#include "console/ui/import_dialog.h"
#include "console/ui/servers_dialog.h"
#include "console/ui/task_class_dialog.h"
#include "console/ui/task_class_editors.h"
#include "console/ui/update_dialog.h"
#include "people_test_util.h"
#include "shared/fileutil.h"
#include "support/seeds.h"
#include "support/temp_dir.h"

namespace ksl {

// Defined in console_screenshots.cpp: it runs five rounds of pending events so layouts and paints
// settle, grabs the widget into dir/name as PNG, prints the path on success and returns false
// after a line on stderr.
bool SavePicture(QWidget& widget, const QString& dir, const QString& name);

namespace {

// Builds a formula field for the seed; with the defaults it has no calculation text and its
// coordinator flag is off.
TFormulaField Field(const char* name, uint16_t type, const char* calc = "", bool coordinator = false) {
  TFormulaField field;
  field.FieldName = name;
  field.DataType = type;
  field.CalcFormula = calc;
  field.OnlyCoordinator = coordinator;
  return field;
}

// Two field groups, MSH and SCH, whose formulas name their group's fields as ${Name}; "Over" uses
// "Budget", which is added just before it, and the global formulas reach into groups through
// dotted paths such as ${MSH.Verts.Budget}.
void SeedCatalogue(TDBControl& db) {
  AddFieldGroup(db, "MSH", "Mesh assets");
  AddFormulaField(db, "MSH", Field("Verts", 0));
  AddFormulaField(db, "MSH", Field("Faces", 0));
  AddFormulaField(db, "MSH", Field("VidMeg", 3, "${Verts} * 32 / 1048576"));
  AddFormulaText(db, "MSH", 1, {0, "Budget", "setdefault(${Verts}, 50000)", false});
  AddFormulaText(db, "MSH", 1, {0, "Over", "max(0, ${Verts} - ${Budget})", false});
  AddFormulaText(db, "MSH", 2, {0, "Ratio", "${Faces} / max(1, $COL[MOD])", true});
  AddFieldGroup(db, "SCH", "Schedule and cost");
  AddFormulaField(db, "SCH", Field("Hours", 1, "", true));
  AddFormulaField(db, "SCH", Field("Rate", 1, "", true));
  AddFormulaField(db, "SCH", Field("Cost", 3, "${Hours} * ${Rate}"));
  AddFormulaField(db, "SCH", Field("Note", 2));
  AddFormulaText(db, "SCH", 1, {0, "Days", "${Hours} / 8", false});
  // MOD takes the MSH group that the "Ratio" text refers to through $COL[MOD]; TEX has no group,
  // and WP takes SCH.
  AddTaskClass(db, {"MOD", "3D model", ".obj; .fbx; .blend", "MSH", false, {3, 4}});
  AddTaskClass(db, {"TEX", "Texture", ".png; .tga; .exr", "", true, {}});
  AddTaskClass(db, {"WP", "Work package", "", "SCH", true, {}});
  AddGlobalFormula(db, {0, "MeshBudget", "sum(${MSH.Verts.Budget}) / 1000", false});
  AddGlobalFormula(db, {0, "LabourDays", "${SCH.Hours.Days} * 1.1", false});
}

// Seven servers: 1 and 6 share a host on different ports, and 4 and 7 share port 10103 with the
// same second argument, which gives the repository move below a second server to go to.
void SeedInstallation(TDBControl& db) {
  testdb::SeedServer(db, 1, 0, "ksl-main.northwind.local", 10101);
  testdb::SeedServer(db, 2, 1, "127.0.0.1", 10102);
  testdb::SeedServer(db, 3, 1, "ksl-proj2.northwind.local", 10102);
  testdb::SeedServer(db, 4, 2, "ksl-repo.northwind.local", 10103);
  testdb::SeedServer(db, 5, 3, "ksl-chat.northwind.local", 10104);
  testdb::SeedServer(db, 6, 4, "ksl-main.northwind.local", 10105);
  testdb::SeedServer(db, 7, 2, "ksl-repo2.northwind.local", 10103);
  testdb::SeedProject(db, testdb::ProjectSeed(0, 0, "Coordinate"));
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Harbour Bridge"));
  testdb::SeedProject(db, testdb::ProjectSeed(4, 3, "Deck Renovation"));
  testdb::SeedProject(db, testdb::ProjectSeed(5, 3, "Lighting"));
  testdb::SeedProject(db, testdb::ProjectSeed(7, 0, "Riverside Campus"));
  testdb::SeedProject(db, testdb::ProjectSeed(8, 0, "Old Town Hall"));
  // Points every project at project server 2 and repository 4, then project PNo 7 at server 3, and
  // disables project No 8, the "Old Town Hall" row that servers.png shows.
  for (const char* sql :
       {"update tblProject set ProjSvrNo=2, RepoSvrNo=4", "update tblProject set ProjSvrNo=3 where PNo=7",
        "update tblProject set ProjEnabled='F' where No in (8)"}) {
    db.SetSQL(sql);
    db.ExecSQL();
  }
}

}  // namespace

// Returns false at once when the database home cannot be set up; otherwise each picture's result
// is ANDed into ok, so one failed save fails the run without stopping the rest.
bool TakeCataloguePictures(const QString& out) {
  std::unique_ptr<test::PeopleHome> home;
  try {
    // The constructor throws when the test database cannot be reached, which skips the catalogue
    // and installation pictures.
    home = std::make_unique<test::PeopleHome>("console_catalogue_pictures");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "no pictures of the catalogue pages: %s\n", error.what());
    return false;
  }
  SeedCatalogue(home->Db());
  SeedInstallation(home->Db());
  bool ok = true;
  {
    // Each dialog lives in its own block, so it is destroyed before the next one opens.
    TfrmPrjTaskClassID types(home->Main());
    types.resize(1200, 560);
    types.show();
    types.findChild<QTreeWidget*>("tvFieldGroups")->expandAll();
    types.findChild<QTreeWidget*>("tvClassID")->expandAll();
    ok &= SavePicture(types, out, "task_classes.png");
    // The field editor over it, as "Properties" on a calculation field opens it.
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* editor = qobject_cast<TfrmFormulaField*>(widget);
        if (editor == nullptr) continue;
        editor->resize(760, 420);
        ok &= SavePicture(*editor, out, "formula_field.png");
        editor->reject();
      }
    });
    auto* tree = types.findChild<QTreeWidget*>("tvFieldGroups");
    // The "Cost" row, whose formula is ${Hours} * ${Rate}, is the calculation field whose editor
    // is pictured.
    tree->setCurrentItem(test::ItemStartingWith(tree, "Cost"));
    tree->currentItem()->setSelected(true);
    types.Properties();
  }
  {
    // Ports of the five services, with the main one taken from the home so the dialog reaches the
    // running test setup.
    std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
    ports[kSvrMain] = home->Home().Port(kSvrMain);
    TfrmServers servers(home->Main(), ports, "", {});
    servers.resize(980, 600);
    servers.show();
    auto* tree = servers.findChild<QTreeWidget*>("tvServers");
    tree->expandAll();
    tree->setCurrentItem(test::ItemStartingWith(tree, "Old Town Hall"));
    QSignalSpy done(&servers, &TfrmServers::BackgroundDone);
    // The finder returns an empty string for every server, so no server's store root is looked up.
    servers.SetStoreRootFinder([](const ServerRow&) { return std::string(); });
    // A history with a repository move (the project is disabled).
    servers.MoveProject(8, kSvrRepository, 7);
    tree->expandAll();
    tree->setCurrentItem(servers.FindProjectItem(8, kSvrProject));
    ok &= SavePicture(servers, out, "servers.png");
  }
  {
    test::TempDir scratch;
    TSvrUpgradeConfig config(home->Home().Path());
    // A 4,718,592-byte (4.5 MiB) archive stands in the version's upgrade folder, so the window has
    // a size and a checksum to show.
    ForceFolder(config.UpgradeDir("v0.9.50a"));
    ReplaceFileContents(config.UpgradeZipFile("v0.9.50a"), std::string(4'718'592, 'z'));
    TfrmUpdate update(config);
    update.show();
    update.findChild<QLineEdit*>("edtNewVersion")->setText("v0.9.50a");
    update.findChild<QPlainTextEdit*>("mmDescription")
        ->setPlainText(
            "Faster project tree for large sites\nFormula fields in the Gantt view\nFixes for attachments");
    // The archive's size and checksum are read off the window's thread.
    auto* archive = update.findChild<QLabel*>("lblArchive");
    // Polls for at most 200 × 25 ms = 5 s; the picture is taken even if the checksum never
    // appears.
    for (int i = 0; i < 200 && !archive->text().contains("SHA-256"); ++i) QTest::qWait(25);
    ok &= SavePicture(update, out, "update_client.png");

    // A chosen archive while it is copied: its source a pipe whose writer
    // has sent a part and holds the rest until the picture is taken.
    const std::string pipe = scratch.path() + "client-0.9.50b.zip";
    ::mkfifo(pipe.c_str(), 0600);
    // The writer's open() waits until the copy opens the pipe for reading; it then sends three 1
    // MiB parts and closes only once taken is set, so the copy cannot reach end of file before the
    // picture.
    std::atomic<bool> taken{false};
    std::unique_ptr<QThread> writer(QThread::create([&pipe, &taken] {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string part(1 << 20, 'z');
      for (int i = 0; i < 3 && ::write(fd, part.data(), part.size()) > 0; ++i) {
      }
      while (!taken.load()) QThread::msleep(10);
      ::close(fd);
    }));
    writer->start();
    TfrmUpdate copying(config);
    // The picker returns the pipe's path instead of asking, so ChooseArchiveClick() starts copying
    // from it.
    copying.SetFilePicker([&pipe](QWidget*, const FileChoice&) { return QString::fromStdString(pipe); });
    copying.show();
    copying.findChild<QLineEdit*>("edtNewVersion")->setText("v0.9.50b");
    copying.ChooseArchiveClick();
    // 300 ms lets the copy begin and read the parts sent.
    QTest::qWait(300);
    ok &= SavePicture(copying, out, "update_client_copying.png");
    // Releasing and joining the writer ends the pipe; the copy is then given up to 5 s to finish
    // before the window is destroyed.
    taken.store(true);
    writer->wait();
    for (int i = 0; i < 200 && copying.Copying(); ++i) QTest::qWait(25);
  }
  {
    test::TempDir source;
    for (const char* file :
         {"Survey 2019/report.pdf", "Survey 2019/photos/pier 1.jpg", "Survey 2019/photos/pier 2.jpg",
          "Survey 2019/photos/pier 10.jpg", "Design/deck.dwg", "Design/Lighting/fixtures.xlsx",
          "Design/Lighting/plan.dwg", "Contracts/main contract.pdf", "README.txt"}) {
      // Nine files of 20,000 bytes each in nested folders, some with spaces and numbers in their
      // names.
      test::WriteFileText(source.path() + file, std::string(20000, 'x'));
    }
    // A directory link inside the source that points back at the source's own root.
    std::filesystem::create_directory_symlink(source.path(), source.path() + "Design/shortcut");
    // The project configuration takes the test database's connection settings and project port
    // 10102.
    TSvrPrjConfig project(home->Home().Path());
    const DbSettings settings = home->Db().Settings();
    project.db_host = settings.host;
    project.db_name = settings.database;
    project.db_user = settings.user;
    project.db_password = settings.password;
    project.port = 10102;
    TfrmMigrantPrj import(project, [] { return true; });
    import.show();
    import.findChild<QLineEdit*>("edtFolder")->setText(QString::fromStdString(source.path()));
    import.findChild<QComboBox*>("cbProject")->setCurrentIndex(0);
    // The spy is set up before NextClick() so a quickly sent ScanFinished is not missed; the
    // wait's result is not checked, so the picture is taken after 10 s at most.
    QSignalSpy scanned(&import, &TfrmMigrantPrj::ScanFinished);
    import.NextClick();
    scanned.wait(10000);
    import.findChild<QTreeWidget*>("tvPreview")->expandAll();
    ok &= SavePicture(import, out, "import_preview.png");
    // Same as the scan: ImportFinished is watched from before StartClick(), and the wait is capped
    // at 30 s.
    QSignalSpy imported(&import, &TfrmMigrantPrj::ImportFinished);
    import.StartClick();
    imported.wait(30000);
    ok &= SavePicture(import, out, "import_done.png");
  }
  // False when any picture failed to save.
  return ok;
}

}  // namespace ksl
