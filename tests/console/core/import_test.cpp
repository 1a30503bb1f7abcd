// The import of folder trees: the walk on a hostile tree (a symbolic-link
// loop, a link out of the folder, a FIFO, a name with "\"), the order and
// counts of a run, cancelling and a started service, the percentage, and
// containers made by the project service's own AddTask on the private test
// database.
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <map>

#include "console/core/import_model.h"
#include "console/core/import_store.h"
#include "db/dbcontrol.h"
#include "store/store.h"
#include "support/cutting_proxy.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {

namespace {

using test::TempDir;
using test::WriteFileText;

// Records the steps; refuses containers whose name is in `refuse`.
class RecordingTarget final : public ImportTarget {
 public:
  // Counts every call and answers true for the first stop_after calls only; the default of 1 << 30
  // keeps it true for any run here, while stop_after = 2 makes the third check false, which
  // CancelAndStartedServiceStop expects to end the run after one container.
  bool ServiceStopped() override { return ++checks <= stop_after; }
  // A refused name returns nullopt before a number is taken or a step recorded. Otherwise numbers
  // run from next (10, 11, ...), and the child's address and addr_nos extend the parent's: parent
  // "Alpha\\", "0|" and name "c" give "Alpha\\c\\", "0|10|". The step itself is written without
  // the trailing backslash, as "C Alpha\\c".
  std::optional<ImportContainer> AddContainer(const ImportContainer& parent,
                                              const std::string& name) override {
    if (name == refuse) return std::nullopt;
    const int32_t no = next++;
    steps.push_back("C " + parent.address + name);
    return ImportContainer{no, name, parent.address + name + "\\",
                           parent.addr_nos + std::to_string(no) + "|"};
  }
  bool AddLog(const ImportContainer& container, const ImportFolder& folder, bool) override {
    std::string names;
    for (const ImportFile& file : folder.files) names += " " + file.name;
    steps.push_back("L " + container.address + names);
    return true;
  }

  // Compared whole against the expected run order, so every extra, missing or reordered call fails
  // the test.
  std::vector<std::string> steps;
  std::string refuse;
  int checks = 0;
  int stop_after = 1 << 30;
  // Starts at 10 so that container numbers never collide with the root's 0.
  int32_t next = 10;
};

// Keys each skip by its path relative to root, which assumes every skipped path begins with root.
// A second skip with the same relative path would overwrite the first, and the size check in the
// test would then catch the loss.
std::map<std::string, std::string> Reasons(const ImportPlan& plan, const std::string& root) {
  std::map<std::string, std::string> reasons;
  for (const ImportSkip& skip : plan.skipped) reasons[skip.path.substr(root.size())] = skip.reason;
  return reasons;
}

}  // namespace

class ImportTest : public QObject {
  Q_OBJECT

 private slots:
  void HostileTreeIsWalkedSafely();
  void RunOrderAndCounts();
  void CancelAndStartedServiceStop();
  void Percent_data();
  void Percent();
  void ContainersThroughTheStore();
  void MovedLogsThroughTheStore();
  void AContainerWithItsLogIsAddedOnceWhenTheCommitIsUnconfirmed();
};

void ImportTest::HostileTreeIsWalkedSafely() {
  TempDir dir;
  const std::string root = dir.path() + "src/";
  WriteFileText(root + "top.txt", "top");
  WriteFileText(root + "a/file10.txt", "1234567890");
  WriteFileText(root + "a/file9.txt", "123456789");
  WriteFileText(root + "a/logs_body.dat", "body");
  WriteFileText(root + "a/deep/x.bin", "x");
  WriteFileText(root + "b\\c/inside.txt", "hidden");
  WriteFileText(dir.path() + "outside/secret.txt", "secret");
  namespace fs = std::filesystem;
  fs::create_directory_symlink(root, root + "a/loop");                 // a loop back to the top
  fs::create_directory_symlink(dir.path() + "outside", root + "out");  // out of the folder
  // A link to a file outside the tree: it must be reported like the folder links and never read.
  fs::create_symlink(dir.path() + "outside/secret.txt", root + "secret.txt");
  // mkfifo returns 0 on success. Opening and reading a FIFO with no writer would block the walk,
  // so it has to be skipped by type.
  QCOMPARE(mkfifo((root + "pipe").c_str(), 0600), 0);

  const std::atomic<int> running{kImportRunning};
  // A depth limit of 1 keeps "a" but reports "a/deep/" as too deep, so x.bin is never counted.
  const ImportPlan plan = ScanImportTree(root, running, ImportLimits{1});
  QVERIFY(!plan.cancelled);
  QCOMPARE(plan.folders, int64_t{1});  // "a"; "deep" lies below the depth limit
  // Only top.txt, file10.txt and file9.txt count: 3 files and 3 + 10 + 9 = 22 bytes. logs_body.dat
  // appears in neither count and shows up only as has_body on "a".
  QCOMPARE(plan.files, int64_t{3});
  QCOMPARE(plan.bytes, uint64_t{3 + 10 + 9});
  // The shell's order: 9 before 10.
  QCOMPARE(plan.root.children[0].files[0].name, std::string("file9.txt"));
  QVERIFY(plan.root.children[0].has_body);
  const auto reasons = Reasons(plan, root);
  // Folder skips carry a trailing "/" and the link skips do not, which matters because the keys
  // must match exactly.
  const std::map<std::string, std::string> expected = {
      {"a/loop", "a symbolic link (not followed)"},
      {"out", "a symbolic link (not followed)"},
      {"secret.txt", "a symbolic link (not followed)"},
      {"pipe", "not a regular file or folder"},
      {"b\\c", "the name holds \"\\\""},
      {"a/deep/", "deeper than 1 folders"},
  };
  // The size check also fails on any skip the test does not expect, not just on a missing one.
  QCOMPARE(reasons.size(), expected.size());
  for (const auto& [path, reason] : expected) {
    QVERIFY2(reasons.count(path) == 1, path.c_str());
    QCOMPARE(QString::fromStdString(reasons.at(path)), QString::fromStdString(reason));
  }

  // A scan that starts already cancelled must still return, flagged as cancelled.
  const std::atomic<int> cancelled{kImportCancelled};
  QVERIFY(ScanImportTree(root, cancelled).cancelled);
}

void ImportTest::RunOrderAndCounts() {
  TempDir dir;
  const std::string root = dir.path();
  WriteFileText(root + "readme.txt", "r");
  for (const char* name : {"a", "b", "c"}) WriteFileText(root + name + "/f.txt", "12");
  std::filesystem::create_directories(root + "c/empty");
  std::atomic<int> state{kImportRunning};
  const ImportPlan plan = ScanImportTree(root, state);
  // The four folders are a, b, c and c/empty. The empty folder counts as a folder even though it
  // holds no file.
  QCOMPARE(plan.folders, int64_t{4});

  RecordingTarget target;
  target.refuse = "b";
  std::vector<ImportProgress> seen;
  const ImportReport report = RunImport(plan, {0, "Alpha", "Alpha\\", "0|"}, target, false, state,
                                        [&seen](const ImportProgress& p) { seen.push_back(p); });
  // The expected order is the root's log first, then c with its subtree, then a. Refused "b"
  // leaves no step, and nothing below it is tried.
  const std::vector<std::string> steps = {
      "L Alpha\\ readme.txt", "C Alpha\\c", "L Alpha\\c\\ f.txt",
      "C Alpha\\c\\empty",    "C Alpha\\a", "L Alpha\\a\\ f.txt",
  };
  QCOMPARE(target.steps, steps);
  QCOMPARE(report.containers, int64_t{3});
  QCOMPARE(report.logs, int64_t{3});
  QCOMPARE(report.skipped.size(), size_t{1});
  QCOMPARE(QString::fromStdString(report.skipped[0].path), QString::fromStdString(root + "b/"));
  // The last report is 3 containers of 4 folders, which is 75%. bytes_done is readme 1 + a 2 + c 2
  // = 5 of 7, because b's 2 bytes were never imported.
  QCOMPARE(seen.back().percent, 75);
  QCOMPARE(seen.back().bytes_done, uint64_t{5});
  QCOMPARE(seen.back().bytes_total, uint64_t{7});
}

void ImportTest::CancelAndStartedServiceStop() {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) WriteFileText(dir.path() + name + "/f.txt", "1");
  std::atomic<int> state{kImportRunning};
  const ImportPlan plan = ScanImportTree(dir.path(), state);
  {
    RecordingTarget target;
    const ImportReport report =
        RunImport(plan, {0, "P", "P\\", "0|"}, target, false, state, [&state](const ImportProgress& p) {
          // Cancelling from inside the progress callback, once the first container is reported,
          // must end the run there.
          if (p.containers == 1) state.store(kImportCancelled);
        });
    QVERIFY(report.cancelled);
    QCOMPARE(report.containers, int64_t{1});
    // A cancel by the user leaves stopped empty; only a started service fills it.
    QVERIFY(report.stopped.empty());
  }
  {
    // The first block left state cancelled, so it must be reset here or the second run would end
    // at once.
    state.store(kImportRunning);
    RecordingTarget target;
    target.stop_after = 2;
    const ImportReport report = RunImport(plan, {0, "P", "P\\", "0|"}, target, false, state, {});
    QCOMPARE(report.containers, int64_t{1});
    QVERIFY(report.cancelled);
    QCOMPARE(QString::fromStdString(report.stopped),
             QString("The project service was started: the import stops here"));
  }
}

void ImportTest::Percent_data() {
  QTest::addColumn<int>("containers");
  QTest::addColumn<int>("folders");
  QTest::addColumn<int>("percent");
  // No folders must give 0 rather than divide by zero.
  QTest::newRow("none yet") << 0 << 3 << 0;
  QTest::newRow("no folders") << 0 << 0 << 0;
  QTest::newRow("all") << 3 << 3 << 100;
  // 1 of 8 is 12.5% and 3 of 8 is 37.5%. Halves round to the even neighbour, so the results are 12
  // and 38, while 2 of 3 (66.7%) rounds to 67.
  QTest::newRow("half to even down") << 1 << 8 << 12;
  QTest::newRow("half to even up") << 3 << 8 << 38;
  QTest::newRow("two thirds") << 2 << 3 << 67;
}

void ImportTest::Percent() {
  QFETCH(int, containers);
  QFETCH(int, folders);
  QFETCH(int, percent);
  QCOMPARE(ImportPercent(containers, folders), percent);
}

void ImportTest::ContainersThroughTheStore() {
  testdb::TestDatabase database("console_import");
  TDBControl db(database.Settings(), true);
  testdb::SeedServer(db, 1, 1, "127.0.0.1", 10102);
  testdb::SeedServer(db, 2, 1, "far.example", 10102);
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Alpha"));
  testdb::SeedProject(db, testdb::ProjectSeed(5, 0, "Far"));
  db.SetSQL("update tblProject set ProjSvrNo=2 where No=5");
  db.ExecSQL();
  // Only projects whose server is this host on port 10102 are listed. Project 5 was moved to
  // far.example, which leaves Alpha (3) alone.
  const std::vector<PrjItem> projects = ReadImportProjects(db, 10102, "");
  QCOMPARE(projects.size(), size_t{1});
  QCOMPARE(projects[0].No, 3);

  TSvrPrjConfig config = database.MakeConfig();
  int checks = 0;
  // The check lambda always returns true (++checks > 0), so the service-stopped condition never
  // ends these calls.
  StoreImportTarget target(config, projects[0], [&checks] { return ++checks > 0; });
  const ImportContainer top = ProjectLevel(projects[0]);
  const std::optional<ImportContainer> plan = target.AddContainer(top, "Plan");
  QVERIFY(plan.has_value());
  const std::optional<ImportContainer> draft = target.AddContainer(*plan, "Draft");
  QVERIFY(draft.has_value());
  QCOMPARE(QString::fromStdString(draft->address), QString("Alpha\\Plan\\Draft\\"));
  QCOMPARE(QString::fromStdString(draft->addr_nos),
           QString::fromStdString("0|" + std::to_string(plan->no) + "|" + std::to_string(draft->no) + "|"));
  db.SetSQL("select concat(Name,':',TreeParent,':',OwnerID) from tblTask where No=:NO");
  db.SetParam("NO", draft->no);
  std::string row;
  db.ReadFirstRow([&row](const DbRow& r) { row = r[0].AsString(); });
  QCOMPARE(QString::fromStdString(row), QString("Draft:%1:unassigned").arg(plan->no));
  // A parent whose place is not what the import thinks is refused.
  ImportContainer moved = *plan;
  // The parent keeps its number but claims a different path. The store must notice the mismatch
  // and refuse to add under it.
  moved.addr_nos = "0|999|";
  QVERIFY(!target.AddContainer(moved, "Lost").has_value());
}

void ImportTest::MovedLogsThroughTheStore() {
  testdb::TestDatabase database("console_import_logs");
  TDBControl db(database.Settings(), true);
  testdb::SeedServer(db, 1, 1, "127.0.0.1", 10102);
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Alpha"));
  TempDir dir;
  const std::string root = dir.path() + "src/";
  WriteFileText(root + "a.txt", "a");
  WriteFileText(root + "gone.txt", "g");
  WriteFileText(root + "keep/b.txt", "b");
  const std::atomic<int> walking{kImportRunning};
  const ImportPlan plan = ScanImportTree(root, walking, {});
  ::unlink((root + "gone.txt").c_str());  // gone since the walk

  const std::vector<PrjItem> projects = ReadImportProjects(db, 10102, "");
  QCOMPARE(projects.size(), size_t{1});
  StoreImportTarget target(database.MakeConfig(), projects[0], [] { return true; });
  std::atomic<int> state{kImportRunning};
  // Passing true asks for the sources to be moved, i.e. deleted after import, which the checks
  // below rely on.
  const ImportReport report =
      RunImport(plan, ProjectLevel(projects[0]), target, true, state, [](const ImportProgress&) {});

  // The folder whose file failed: no log, its files stay, and the report says which.
  QCOMPARE(report.logs, int64_t{1});
  QCOMPARE(report.skipped.size(), size_t{1});
  QCOMPARE(QString::fromStdString(report.skipped[0].path), QString::fromStdString(root));
  QVERIFY2(report.skipped[0].reason.find(root + "gone.txt") != std::string::npos,
           report.skipped[0].reason.c_str());
  QVERIFY(std::filesystem::exists(root + "a.txt"));
  // A failed root log must leave no partial log row at TaskNo 0.
  db.SetSQL("select count(*) from tblTaskLog where TaskNo=0");
  QCOMPARE(db.ReadInt64().value_or(-1), int64_t{0});
  // The moved folder's source went after the import's flush.
  QVERIFY(!std::filesystem::exists(root + "keep/b.txt"));
  db.SetSQL("select count(*) from tblTaskLog where TaskNo<>0");
  QCOMPARE(db.ReadInt64().value_or(-1), int64_t{1});

  // A moved source goes once its copy is on disk: at the flush, not at the commit.
  WriteFileText(root + "later.txt", "l");
  ImportFolder later;
  later.path = root;
  later.files = {{"later.txt", 1, 0}};
  // The log is accepted, but its source stays on disk until SyncLogStore writes the copies out.
  // Deleting it earlier could lose the only copy.
  QVERIFY(target.AddLog(ProjectLevel(projects[0]), later, true));
  QVERIFY(std::filesystem::exists(root + "later.txt"));
  QVERIFY(target.SyncLogStore());
  QVERIFY(!std::filesystem::exists(root + "later.txt"));
}

// The answer to the commit of a container with its log is lost, and no host
// can tell whether it landed (it did): the two are not tried again apart.
void ImportTest::AContainerWithItsLogIsAddedOnceWhenTheCommitIsUnconfirmed() {
  testdb::TestDatabase database("console_import_once");
  TDBControl db(database.Settings(), true);
  testdb::SeedServer(db, 1, 1, "127.0.0.1", 10102);
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Alpha"));
  const DbAddress server = ParseDbHost(database.Settings().host);
  testdb::CuttingProxy proxy(server.host, static_cast<int>(server.port));
  TSvrPrjConfig config = database.MakeConfig();
  // Sends the target's connection through the proxy so a commit's answer can be cut, while db
  // still talks to the server directly.
  config.db_host = "127.0.0.1:" + std::to_string(proxy.Port());
  TempDir dir;
  WriteFileText(dir.path() + "Plan/a.txt", "a");
  ImportFolder folder;
  folder.path = dir.path() + "Plan/";
  folder.name = "Plan";
  folder.files = {{"a.txt", 1, 0}};

  const std::vector<PrjItem> projects = ReadImportProjects(db, 10102, "");
  QCOMPARE(projects.size(), size_t{1});
  StoreImportTarget target(config, projects[0], [] { return true; });
  // The commit lands, its answer is dropped, the one look for it is refused.
  proxy.ArmAtCommit(testdb::CuttingProxy::Cut::kAfterServer, 1);
  bool log_added = false;
  const std::optional<ImportContainer> added =
      target.AddContainerWithLog(ProjectLevel(projects[0]), folder, false, log_added);
  QVERIFY(proxy.Fired());
  // The target reports failure, yet each row exists exactly once. This shows it neither retried
  // the container alone nor added the log a second time.
  QVERIFY(!added.has_value());
  db.SetSQL("select count(*) from tblTask where Name='Plan'");
  QCOMPARE(db.ReadInt64().value_or(-1), int64_t{1});
  db.SetSQL("select count(*) from tblTaskLog");
  QCOMPARE(db.ReadInt64().value_or(-1), int64_t{1});
}

}  // namespace ksl

// QtCore alone runs the slots, so the import tests need no display.
QTEST_GUILESS_MAIN(ksl::ImportTest)
#include "import_test.moc"
