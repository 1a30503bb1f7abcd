// A backup taken while clients add, change and delete logs through a real
// project service, restored into a fresh database and folder: the restored
// installation agrees with itself and serves each log of the snapshot with
// exactly the files of its row's version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "admin/tree_copy.h"
#include "admin_test_util.h"
#include "backup_writers.h"
#include "net/sock_client.h"
#include "net/sock_server.h"
#include "projsvc/proj_server.h"
#include "projsvc/projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/packet.h"
#include "store/log_store.h"
#include "support/seeds.h"

namespace ksl {
namespace {

using namespace backup_test;

// An installation in a temporary home, pointed at the test database and seeded with a project,
// with a real project server in front. The early returns keep the server from starting on a setup
// that has already failed fatally.
class BackupTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(test::MakeInstallation(home_.path(), Db()));
    // The log goes into the installation's logs folder, which TearDown prints when the test fails.
    InitLog(config_->logs_dir, "_Proj");
    SeedWritersProject(db(), main_.Port(), *config_);
    if (HasFatalFailure()) return;
    server_ = std::make_unique<TSockProjSvr>(*config_);
    server_->Start(0);
  }
  void TearDown() override {
    // The server is destroyed first; on failure, every log file is then printed to standard error.
    server_.reset();
    if (HasFailure()) {
      StringList files;
      ListFiles(config_->logs_dir, "*", files, false);
      for (const std::string& f : files)
        std::fprintf(stderr, "%s:\n%s\n", f.c_str(), test::ReadFileText(f).c_str());
    }
  }

  // Members are destroyed in reverse order, so the server and its configuration go before the
  // temporary home they use is removed.
  test::MainServiceStandIn main_;
  test::TempDir home_;
  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TSockProjSvr> server_;
};

TEST_F(BackupTest, ABackupTakenWhileClientsWriteRestoresToTheSnapshotByteForByte) {
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::unique_ptr<Writer>> writers;
  std::vector<std::thread> threads;
  // Three writers, numbered 0 to 2, share one stop flag and one done counter.
  for (int i = 0; i < 3; ++i) {
    writers.push_back(std::make_unique<Writer>(server_->Port(), i, stop, done));
    threads.emplace_back([w = writers.back().get()] { w->Run(); });
  }
  // Every exit path has to join the threads first: destroying a joinable std::thread calls
  // std::terminate.
  auto stop_writers = [&] {
    stop = true;
    for (std::thread& t : threads) t.join();
    threads.clear();
  };
  // Waits up to 60000 ms for 60 completed operations before the backup starts.
  if (!test::WaitFor([&] { return done.load() >= 60; }, 60000)) {
    stop_writers();
    FAIL() << "the writers did not get going";
  }

  test::TempDir archives;
  admin::BackupOptions options;
  options.dir = archives.File("backup");
  // Changes land between the two passes, and pile up behind the hold.
  options.after_first_pass = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
  options.while_held = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  // Most logs then come from the first pass, not from the catch-up: LastUp
  // has whole seconds, and the test's changes commit at once.
  options.change_slack_seconds = 2;
  admin::BackupResult backup;
  // The exception is caught so the writers can be stopped before FAIL returns from the test.
  try {
    backup = admin::Backup(*config_, options);
  } catch (const std::exception& e) {
    stop_writers();
    FAIL() << e.what();
  }
  const int after_backup = done.load();
  // Thirty more operations after the backup show that the writers were not left blocked.
  const bool went_on = test::WaitFor([&] { return done.load() >= after_backup + 30; }, 60000);
  stop_writers();
  for (const auto& w : writers) EXPECT_EQ(w->Failure(), "");
  EXPECT_TRUE(went_on) << "the writers must go on after the backup";
  EXPECT_GT(backup.manifest.logs, 0);
  EXPECT_TRUE(backup.store.Clean()) << admin::DescribeVerify({backup.store, {}, {}, {}});
  // The written archive is verified again on its own, apart from the result Backup returned.
  EXPECT_TRUE(admin::VerifyArchive(options.dir, {}).Clean());

  // The restore is checked against the snapshot's log count that the manifest recorded.
  ExpectRestoreServesTheSnapshot(db(), options.dir, backup.manifest.logs);
}

// What a restore must refuse, each case on its own copy of one backup; the
// target installation is left exactly as it was.
TEST_F(BackupTest, ARefusedRestoreLeavesTheInstallationAsItWas) {
  test::TempDir archives;
  const std::string archive = archives.File("backup");
  {
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    Writer w(server_->Port(), 9, stop, done);
    std::thread t([&w] { w.Run(); });
    // A short run of eight operations is enough to give the backup some logs and files.
    ASSERT_TRUE(test::WaitFor([&] { return done.load() >= 8; }, 60000));
    stop = true;
    t.join();
    ASSERT_EQ(w.Failure(), "");
  }
  admin::BackupOptions options;
  options.dir = archive;
  admin::Backup(*config_, options);
  // archives.path() already exists, so this second backup must be refused.
  options.dir = archives.path();
  EXPECT_THROW(admin::Backup(*config_, options), std::runtime_error)
      << "an existing folder is never written into";

  testdb::TestDatabase target_db("admin_refused");
  test::TempDir home2;
  TSvrPrjConfig config2 = test::MakeInstallation(home2.path(), target_db);
  TDBControl target(target_db.Settings());
  target.Connect();
  // Project 77 and its MaxNo.dat are the target's own data; each refusal must leave them
  // untouched.
  target.SetSQL("insert into tblProject (No, PNo, Name) values (77, 77, 'Kept')");
  target.ExecSQL();
  test::WriteFileText(LogStoreRoot(config2) + "77/MaxNo.dat", "kept");
  const std::string conf_before = test::ReadFileText(config2.ConfigFile());

  // Sets which exception a case expects: an archive fault, a running service or the database
  // refusing the dump.
  enum class Refusal { kArchive, kRunning, kDatabase };
  struct Case {
    const char* name;
    std::function<void(const std::string& copy)> damage;
    Refusal refusal = Refusal::kArchive;
  };
  // The kRunning case listens on the upgrade service's configured port so that the restore sees
  // the installation as in use.
  TSvrUpgradeConfig upgrade(home2.path());
  // Declared outside the cases so the listener stays open until the test ends.
  TSockServer running;
  const Case cases[] = {
      {"a changed attachment",
       [](const std::string& copy) {
         StringList files;
         ListFiles(copy + "Container_Logs/", "*.bin", files, true);
         ASSERT_FALSE(files.empty());
         std::string bytes = test::ReadFileText(files.front());
         // Flipping the lowest bit of the first byte keeps the file's size, so only its content
         // check can catch it.
         bytes[0] = static_cast<char>(bytes[0] ^ 1);
         test::WriteFileText(files.front(), bytes);
       }},
      {"a missing dump", [](const std::string& copy) { ::unlink((copy + "database.sql").c_str()); }},
      {"no manifest", [](const std::string& copy) { ::unlink((copy + "manifest.txt").c_str()); }},
      {"a planted file", [](const std::string& copy) { test::WriteFileText(copy + "Conf/extra.cfg", "x"); }},
      {"a dump the database refuses",
       [](const std::string& copy) {
         test::WriteFileText(copy + "database.sql",
                             "create table tblTaskLog (No int);\nthis is no statement;\n");
         admin::Manifest m = admin::ReadManifest(copy);
         // The manifest is rebuilt over the changed dump, so the archive checks pass and only the
         // database refuses it.
         m.files = admin::ListArchiveFiles(copy, nullptr);
         test::WriteFileText(copy + "manifest.txt", admin::FormatManifest(m));
       },
       Refusal::kDatabase},
      {"a running service", [&](const std::string&) { running.Start(upgrade.port); }, Refusal::kRunning},
  };
  // Each case works on a fresh copy of the archive, so damage never carries over from one case to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir copies;
    const std::string copy = copies.File("copy/");
    admin::CopyTree(archive, copy, nullptr);
    c.damage(copy);
    const admin::RestoreOptions restore{copy, home2.path(), false};
    switch (c.refusal) {
      case Refusal::kArchive:
        EXPECT_THROW(admin::Restore(restore), admin::ArchiveError);
        break;
      case Refusal::kRunning:
        EXPECT_THROW(admin::Restore(restore), admin::RestoreRefused);
        break;
      case Refusal::kDatabase:
        EXPECT_THROW(admin::Restore(restore), DbError);
        break;
    }
    target.SetSQL("select count(*) from tblProject where No=77");
    EXPECT_EQ(target.ReadInt64(), 1) << "the installation's rows stay";
    target.SetSQL("select count(*) from information_schema.SCHEMATA where SCHEMA_NAME like :NAME");
    // The "\\_" escapes LIKE's one-character wildcard, so the pattern matches names that begin
    // with the target's name and a literal underscore.
    target.SetParam("NAME", target_db.Name() + "\\_%");
    EXPECT_EQ(target.ReadInt64(), 0) << "no database is left behind";
    StringList folders;
    ListSubfolders(config2.data_dir, folders);
    // The data folder must still hold only Container_Logs.
    EXPECT_EQ(folders, StringList{config2.data_dir + "Container_Logs"});
    EXPECT_EQ(test::ReadFileText(LogStoreRoot(config2) + "77/MaxNo.dat"), "kept");
    EXPECT_EQ(test::ReadFileText(config2.ConfigFile()), conf_before);
  }
}

// Every file of Conf/ and the distribution files travel with a backup; a
// restore says what became of each, and --no-config leaves the target's
// configuration alone. A backup beside the store shares its blocks and says
// so; --copy makes copies of its own.
TEST_F(BackupTest, ConfigurationAndDistributionFilesTravelWithTheBackup) {
  {
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    Writer w(server_->Port(), 5, stop, done);
    std::thread t([&w] { w.Run(); });
    ASSERT_TRUE(test::WaitFor([&] { return done.load() >= 4; }, 60000));
    stop = true;
    t.join();
  }
  const TSvrMainConfig main(home_.path());
  test::WriteFileText(config_->ConfigDir() + "WebSvc.cfg", "the gateway's settings");
  test::WriteFileText(main.UsersFile(), "users");
  test::WriteFileText(main.GroupsFile(), "groups");
  test::WriteFileText(main.ClassIdFile(), "classes");

  test::TempDir archives;
  admin::BackupOptions options;
  options.dir = archives.File("linked");
  // The first backup is written beside the store and must report shared blocks; the second, with
  // copy set, must not.
  const admin::BackupResult linked = admin::Backup(*config_, options);
  EXPECT_TRUE(linked.shares_blocks);
  options.dir = archives.File("copied");
  options.copy = true;
  const admin::BackupResult copied = admin::Backup(*config_, options);
  EXPECT_FALSE(copied.shares_blocks);
  StringList stored;
  ListFiles(options.dir + "/Container_Logs/", "*", stored, true);
  ASSERT_FALSE(stored.empty());
  // A link count of 1 shows that each stored file is its own copy, not a hard link into the live
  // store.
  for (const std::string& file : stored) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << file << " is linked to the live store";
  }
  EXPECT_EQ(test::ReadFileText(options.dir + "/Conf/WebSvc.cfg"), "the gateway's settings");
  EXPECT_EQ(test::ReadFileText(options.dir + "/Dist/Users.dat"), "users");

  // A new machine without those files gets them.
  testdb::TestDatabase new_db("admin_files_new");
  test::TempDir home2;
  test::MakeInstallation(home2.path(), new_db);
  // home2 has no gateway settings or distribution files of its own, so the restore must bring
  // them.
  const admin::RestoreResult restored = admin::Restore({options.dir, home2.path(), false});
  EXPECT_EQ(test::ReadFileText(home2.path() + "Conf/WebSvc.cfg"), "the gateway's settings");
  const TSvrMainConfig main2(home2.path());
  EXPECT_EQ(test::ReadFileText(main2.UsersFile()), "users");
  EXPECT_EQ(test::ReadFileText(main2.GroupsFile()), "groups");
  EXPECT_EQ(test::ReadFileText(main2.ClassIdFile()), "classes");
  // True when a restore reported exactly this line for some file.
  const auto said = [](const admin::RestoreResult& r, const std::string& text) {
    return std::any_of(r.files.begin(), r.files.end(), [&](const std::string& l) { return l == text; });
  };
  EXPECT_TRUE(said(restored, "Conf/WebSvc.cfg: restored"));
  EXPECT_TRUE(
      said(restored, "Conf/ProjSvc.cfg: restored, with this installation's database settings and folders"));
  EXPECT_TRUE(said(restored, main2.UsersFile() + ": restored"));
  EXPECT_FALSE(restored.no_distribution);

  // --no-config: the target's own files stay byte for byte.
  testdb::TestDatabase kept_db("admin_files_kept");
  test::TempDir home3;
  TSvrPrjConfig config3 = test::MakeInstallation(home3.path(), kept_db);
  // The target's configuration is changed first, so that a restore which kept it can be told apart
  // from one that replaced it.
  config3.log_keep_days = 7;
  ASSERT_TRUE(config3.SaveConfig());
  const std::string proj_before = test::ReadFileText(config3.ConfigFile());
  test::WriteFileText(home3.path() + "Conf/WebSvc.cfg", "this machine's gateway");
  admin::RestoreOptions keep{options.dir, home3.path(), false};
  keep.keep_config = true;
  const admin::RestoreResult kept = admin::Restore(keep);
  EXPECT_EQ(test::ReadFileText(config3.ConfigFile()), proj_before);
  EXPECT_EQ(test::ReadFileText(home3.path() + "Conf/WebSvc.cfg"), "this machine's gateway");
  EXPECT_TRUE(said(kept, "Conf/ProjSvc.cfg: kept as it was (--no-config)"));
  EXPECT_TRUE(said(kept, "Conf/WebSvc.cfg: kept as it was (--no-config)"));
  // keep_config leaves the configuration alone, but the distribution files are still restored.
  EXPECT_EQ(test::ReadFileText(TSvrMainConfig(home3.path()).UsersFile()), "users");
  // The database named in old_database is dropped so it does not outlive the test.
  for (const admin::RestoreResult* r : {&restored, &kept}) {
    if (r->old_database.empty()) continue;
    db().SetSQL("drop database `" + r->old_database + "`");
    db().ExecSQL();
  }
}

}  // namespace
}  // namespace ksl
