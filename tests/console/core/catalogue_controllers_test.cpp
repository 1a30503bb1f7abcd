// The controllers of the container types, the servers and the import on the
// private test database, without widgets: failures come back as values,
// "Save" of the Servers dialog is one transaction that a second Save does
// not repeat, and a catalogue that did not load whole is not distributed.
#include <QTest>
#include <filesystem>
#include <memory>

#include "console/core/console_db_runner.h"
#include "console/core/import_controller.h"
#include "console/core/servers_controller.h"
#include "console/core/task_class_controller.h"
#include "db/dbcontrol.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {

namespace {

int64_t Count(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  return db.ReadInt64().value_or(-1);
}

void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

// Every insert into tblProject fails while this trigger stands.
constexpr const char* kRefuseProjects =
    "create trigger refuse_projects before insert on tblProject for each row"
    " signal sqlstate '45000' set message_text = 'projects refused'";

std::vector<ServerRow> Placeholders() {
  return {{0, kSvrProject, "ProjectServerHostName", 10102},
          {0, kSvrRepository, "RepositoryServerHostName", 10103},
          {0, kSvrMessenger, "MessageServerHostName", 10104},
          {0, kSvrUpgrade, "UpgradeServerHostName", 10105}};
}

}  // namespace

class CatalogueControllersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void FailuresComeBackAsValues();
  void SaveOfPlaceholdersIsOneTransaction();
  void PartialCatalogueIsNotDistributed();
  void ImportListsThisMachinesProjects();

 private:
  std::unique_ptr<testdb::TestDatabase> database_;
  std::unique_ptr<TDBControl> db_;
  std::unique_ptr<TSvrPrjConfig> config_;
};

void CatalogueControllersTest::initTestCase() {
  database_ = std::make_unique<testdb::TestDatabase>("console_controllers");
  db_ = std::make_unique<TDBControl>(database_->Settings());
  db_->Connect();
  config_ = std::make_unique<TSvrPrjConfig>(database_->MakeConfig());
}

void CatalogueControllersTest::init() {
  Exec(*db_, "drop trigger if exists refuse_projects");
  testdb::ClearTables(*db_);
}

void CatalogueControllersTest::FailuresComeBackAsValues() {
  // Nothing listens on the port: the connection fails on the worker.
  TSvrPrjConfig nowhere = *config_;
  nowhere.db_host = "127.0.0.1:1";
  ConsoleDbRunner nowhere_db(nowhere);
  ServersController servers(nowhere_db);
  const DbValue<ServersSnapshot> read = servers.Read();
  QVERIFY(!read.Ok());
  QVERIFY2(read.error.find("127.0.0.1") != std::string::npos, read.error.c_str());

  // A statement the database refuses, on a reachable one.
  Exec(*db_, kRefuseProjects);
  ConsoleDbRunner db(*config_);
  ServersController refused(db);
  const DbValue<PendingSaved> saved = refused.SavePending({}, true);
  QVERIFY(!saved.Ok());
  QVERIFY2(saved.error.find("projects refused") != std::string::npos, saved.error.c_str());
}

void CatalogueControllersTest::SaveOfPlaceholdersIsOneTransaction() {
  ConsoleDbRunner db(*config_);
  ServersController servers(db);
  Exec(*db_, kRefuseProjects);
  QVERIFY(!servers.SavePending(Placeholders(), true).Ok());
  // Project 0 failed, so no server of that Save stays either.
  QCOMPARE(Count(*db_, "select count(*) from tblSvrConf"), 0);

  Exec(*db_, "drop trigger refuse_projects");
  const DbValue<PendingSaved> first = servers.SavePending(Placeholders(), true);
  QVERIFY2(first.Ok(), first.error.c_str());
  QCOMPARE(first.value.added.size(), size_t{4});
  QVERIFY(first.value.coordinate_created);
  // The same Save again (a window that did not see the first) adds nothing.
  const DbValue<PendingSaved> second = servers.SavePending(Placeholders(), true);
  QVERIFY(second.Ok());
  QVERIFY(second.value.added.empty());
  QVERIFY(!second.value.coordinate_created);
  QCOMPARE(Count(*db_, "select count(*) from tblSvrConf"), 4);
  QCOMPARE(Count(*db_, "select count(distinct SvrType) from tblSvrConf"), 4);
  QCOMPARE(Count(*db_, "select count(*) from tblProject"), 1);

  const DbValue<ServersSnapshot> read = servers.Read();
  QVERIFY(read.Ok());
  QCOMPARE(read.value.servers.size(), size_t{4});
  QCOMPARE(read.value.projects.size(), size_t{1});
}

void CatalogueControllersTest::PartialCatalogueIsNotDistributed() {
  test::TempDir data;
  ConsoleDbRunner db(*config_);
  TaskClassController types(db, data.path());
  QVERIFY(types.AddGroup("MSH", "Mesh").Ok());
  TFormulaField verts;
  verts.FieldName = "Verts";
  const DbValue<int32_t> added = types.AddField("MSH", verts);
  QVERIFY(added.Ok());
  QCOMPARE(added.value, 1);
  QVERIFY(types.Distribute().Written());
  QVERIFY(FileExists(types.ClassIdPath()));
  std::filesystem::remove(types.ClassIdPath());

  // A field whose group is missing: the fields after it would be missing
  // from the file.
  Exec(*db_, "insert into tblFormulaField (FieldGroup, No, FieldName) values ('ABC', 9, 'Lost')");
  const Distribution refused = types.Distribute();
  QVERIFY(!refused.Written());
  QVERIFY2(refused.problem.find("Field number #9") != std::string::npos, refused.problem.c_str());
  QVERIFY(!FileExists(types.ClassIdPath()));

  const DbValue<CatalogueSnapshot> loaded = types.Load();
  QVERIFY(loaded.Ok());
  QVERIFY(!loaded.value.load.problem.empty());
}

void CatalogueControllersTest::ImportListsThisMachinesProjects() {
  testdb::SeedServer(*db_, 1, kSvrProject, "127.0.0.1", config_->port);
  testdb::SeedServer(*db_, 2, kSvrProject, "elsewhere.example", config_->port);
  testdb::SeedProject(*db_, testdb::ProjectSeed(3, 0, "Alpha"));
  testdb::SeedProject(*db_, testdb::ProjectSeed(5, 0, "Beta"));
  Exec(*db_, "update tblProject set ProjSvrNo=1 where No=3");
  Exec(*db_, "update tblProject set ProjSvrNo=2 where No=5");
  ConsoleDbRunner db(*config_);
  ImportController import(db, config_->port);
  const DbValue<std::vector<PrjItem>> projects = import.ReadProjects("this-machine");
  QVERIFY2(projects.Ok(), projects.error.c_str());
  QCOMPARE(projects.value.size(), size_t{1});
  QCOMPARE(QString::fromStdString(projects.value.front().Name), QString("Alpha"));
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::CatalogueControllersTest)
#include "catalogue_controllers_test.moc"
