// The import wizard on the private test database: a small tree with a
// symbolic-link loop and a FIFO in it imported into a project through the
// project service's own store, the preview and report naming what was
// skipped, and the containers then served by a real project service on
// loopback.
#include "console/ui/import_dialog.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "db/dbcontrol.h"
#include "projsvc/proj_server.h"
#include "projsvc/projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/task.h"
#include "served_file.h"
#include "shared/fileutil.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

// The names of the project's containers as the project service lists them.
QStringList ServedNames(int port, int32_t project) {
  TSockClient client("127.0.0.1", port);
  client.UserNo = 12;
  client.UserID = "alice";
  client.SessionID = test::MainServiceStandIn::kSessionId;
  client.CodedKey = test::MainServiceStandIn::kKey ^ 12;
  // A failure returns a one-element list naming the failed step instead of names, so a QCOMPARE
  // against the expected names prints where it stopped.
  if (!client.Connect(2000)) return {"no connection"};
  client.SetReadTimeout(10000);
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_GET_INFO);
  request.Params().WriteInteger("PRJNO", project);
  request.Params().WriteInteger("PARENT", project);
  TCmdPacket reply;
  if (client.Send(request) != kIoOk || client.Receive(reply) != kIoOk) return {"no reply"};
  TStreamData tasks;
  TStreamData list;
  reply.Params().Rewind();
  // The list is nested: a TASKS stream inside the reply's parameters, holding another TASKS
  // stream. If either is missing, the result is "no list".
  if (!reply.Params().ReadStream("TASKS", tasks) || !tasks.ReadStream("TASKS", list)) return {"no list"};
  QStringList names;
  // CNT defaults to -1 when absent, so the loop then reads nothing and an empty list is returned.
  const int32_t count = list.ReadInteger("CNT", -1);
  for (int32_t i = 0; i < count; ++i) {
    TTaskInfoData task;
    task.ReadFromStream(list);
    names << QString::fromStdString(task.Name);
  }
  // Sorted so the comparison does not depend on the order in which the service lists containers.
  names.sort();
  return names;
}

// The log of a container (0: the project's own), found by its title.
int32_t LogOf(TDBControl& db, int32_t project, const std::string& container_name) {
  // A log's title is its container's name followed by " - Files From Directory", e.g. "Alpha -
  // Files From Directory" for the project's own log. Returns -1 when no row matches.
  db.SetSQL("select No from tblTaskLog where PrjNo=:PRJNO and Title=:TITLE");
  db.SetParam("PRJNO", project);
  db.SetParam("TITLE", container_name + " - Files From Directory");
  return static_cast<int32_t>(db.ReadInt64().value_or(-1));
}

// Returns -1 when the project has no container of that name.
int32_t ContainerNamed(TDBControl& db, int32_t project, const std::string& name) {
  db.SetSQL("select No from tblTask where PrjNo=:PRJNO and Name=:NAME");
  db.SetParam("PRJNO", project);
  db.SetParam("NAME", name);
  return static_cast<int32_t>(db.ReadInt64().value_or(-1));
}

}  // namespace

class ImportDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void SmallHostileTreeIsImportedAndServed();
};

void ImportDialogTest::SmallHostileTreeIsImportedAndServed() {
  std::unique_ptr<testdb::TestDatabase> database;
  try {
    // Construction throws when the private test database cannot be made; QFAIL reports the message
    // and ends the test.
    database = std::make_unique<testdb::TestDatabase>("console_import_dialog");
  } catch (const std::exception& error) {
    QFAIL(error.what());
  }
  test::MainServiceStandIn main_service;
  TSvrPrjConfig config = database->MakeConfig();
  // Seeded below as server 2, the server every project row is then pointed at, so the service
  // started later on this port owns project 3.
  config.port = 10102;
  TDBControl db(database->Settings(), true);
  testdb::SeedServer(db, 1, 0, "127.0.0.1", main_service.Port());
  testdb::SeedServer(db, 2, 1, "127.0.0.1", config.port);
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Alpha"));
  // The update has no where clause, so every project row gets server 2; only project 3 is seeded
  // here.
  db.SetSQL("update tblProject set ProjSvrNo=2");
  db.ExecSQL();

  test::TempDir source;
  const std::string root = source.path();
  // The tree is top.txt, a/f1.txt, a/pipe, b/c/f2.txt and b/loop, giving three folders a, b and c,
  // the "3" expected in lblDirectories.
  test::WriteFileText(root + "top.txt", "top");
  test::WriteFileText(root + "a/f1.txt", "one");
  test::WriteFileText(root + "b/c/f2.txt", "two");
  // The link points back at the root itself, so following it would walk the same tree endlessly.
  std::filesystem::create_directory_symlink(root, root + "b/loop");
  QCOMPARE(mkfifo((root + "a/pipe").c_str(), 0600), 0);

  TfrmMigrantPrj dialog(config, [] { return true; });
  dialog.show();
  QCOMPARE(dialog.Projects().size(), size_t{1});
  test::MessageBoxCatcher boxes;
  dialog.findChild<QLineEdit*>("edtFolder")->setText(QString::fromStdString(root));
  // With no project chosen, Next shows an error box and does not scan; index 0 is chosen only
  // afterwards.
  dialog.NextClick();
  QVERIFY(boxes.Saw("Error", "Please select Project"));
  dialog.findChild<QComboBox*>("cbProject")->setCurrentIndex(0);
  // The spy exists before the second Next, so a ScanFinished emitted during the scan is not
  // missed.
  QSignalSpy scanned(&dialog, &TfrmMigrantPrj::ScanFinished);
  dialog.NextClick();
  QVERIFY(scanned.wait(10000));
  QCOMPARE(dialog.findChild<QLabel*>("lblDirectories")->text(), QString("3"));
  QVERIFY(dialog.findChild<QPushButton*>("btnStart")->isEnabled());
  auto* preview = dialog.findChild<QTreeWidget*>("tvPreview");
  QCOMPARE(preview->topLevelItem(0)->text(0), QString("Alpha"));
  // The preview shows the project row first, then one row counting the two skipped entries, the
  // link and the FIFO.
  QCOMPARE(preview->topLevelItem(1)->text(0), QString("Skipped : 2"));

  QSignalSpy imported(&dialog, &TfrmMigrantPrj::ImportFinished);
  dialog.StartClick();
  QVERIFY(imported.wait(30000));
  // The three containers are a, b and c. Folder b holds only c and the link and no regular file,
  // so it gets no log.
  QCOMPARE(dialog.Report().containers, int64_t{3});
  QCOMPARE(dialog.Report().logs, int64_t{3});  // the top, a, c
  QCOMPARE(dialog.findChild<QLabel*>("lblResult")->text(),
           QString("3 Containers and 3 Logs are added.\r\nImport sucessful."));
  QStringList skipped;
  auto* report = dialog.findChild<QTreeWidget*>("lvSkipped");
  for (int i = 0; i < report->topLevelItemCount(); ++i) {
    // Each skipped path begins with the root; mid drops that prefix, e.g. leaving "b/loop", which
    // is joined with column 1, the reason.
    skipped << report->topLevelItem(i)->text(0).mid(static_cast<int>(root.size())) + " : " +
                   report->topLevelItem(i)->text(1);
  }
  // On failure, QVERIFY2 prints every skipped line collected.
  QVERIFY2(skipped.contains("b/loop : a symbolic link (not followed)"), qPrintable(skipped.join('\n')));
  QVERIFY2(skipped.contains("a/pipe : not a regular file or folder"), qPrintable(skipped.join('\n')));

  // The top level stands in descending order: b before a.
  db.SetSQL("select group_concat(Name order by TreeOrder) from tblTask where PrjNo=3 and TreeParent=0");
  std::string order;
  // group_concat joins the top-level names in TreeOrder into one string, expected as "b,a".
  db.ReadFirstRow([&order](const DbRow& row) { order = row[0].AsString(); });
  QCOMPARE(QString::fromStdString(order), QString("b,a"));

  // The service, started afterwards, serves what the import made.
  InitLog(config.logs_dir, "_Proj");
  TSockProjSvr server(config);
  server.Start(0);
  // The nested container c is listed with a and b, after sorting.
  QCOMPARE(ServedNames(server.Port(), 3), (QStringList{"a", "b", "c"}));
  const std::string scratch = source.path() + "received";
  // top.txt went into the project's own log, so the container part is 0 and the log is Alpha's.
  // Received files are written under the source folder.
  QCOMPARE(test::ServedFile(server.Port(), {3, 3, 0}, LogOf(db, 3, "Alpha"), "top.txt", scratch),
           std::string("top"));
  // f2.txt sits in the log of container c, looked up by name.
  QCOMPARE(test::ServedFile(server.Port(), {3, 3, ContainerNamed(db, 3, "c")}, LogOf(db, 3, "c"), "f2.txt",
                            scratch),
           std::string("two"));
  // Copied, not moved: the source keeps its files.
  QVERIFY(FileExists(root + "b/c/f2.txt"));
}

}  // namespace ksl

QTEST_MAIN(ksl::ImportDialogTest)
#include "import_dialog_test.moc"
