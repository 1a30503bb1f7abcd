// A commit whose answer is lost with its server (or only late): the change
// looks whether it landed, and ends as committed (its files placed) or as
// rolled back (its files undone); with no host to ask, it leaves its files
// for the start-up sweep, which follows the rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "shared/fileutil.h"
#include "store/attachments.h"
#include "store/folders.h"
#include "store/group_locks.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/moves.h"
#include "store/store.h"
#include "support/cutting_proxy.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using testdb::CuttingProxy;

class CommitOutcomeTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    real_ = Db().Settings().host;
    const DbAddress target = ParseDbHost(real_);
    ASSERT_FALSE(target.host.empty()) << "the test server must be reachable over TCP";
    proxy_ = std::make_unique<CuttingProxy>(target.host, static_cast<int>(target.port));
  }

  int64_t Teams(int32_t no) {
    db().SetSQL("select count(*) from tblTeam where No=:NO");
    db().SetParam("NO", no);
    return db().ReadInt64().value_or(-1);
  }

  // A store whose database is reached through the proxy, and then, with
  // `next_host`, directly.
  struct Store {
    explicit Store(const TSvrPrjConfig& settings) : config(settings), pool(config), store(pool, 1, locks) {}
    TSvrPrjConfig config;  // the pool writes its size back
    TDBPool pool;
    GroupLocks locks;
    ProjStore store;
  };
  std::unique_ptr<Store> MakeStore(bool next_host, int read_sec = 30) {
    TSvrPrjConfig config = Db().MakeConfig();
    config.db_host = "127.0.0.1:" + std::to_string(proxy_->Port()) + (next_host ? "," + real_ : "");
    config.db_read_sec = read_sec;
    return std::make_unique<Store>(config);
  }

  // Project 3 (group 3) with container 10 and its log 1, whose folder holds
  // a body and an attachment.
  void SeedLogWithFiles() {
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
    testdb::SeedLog(db(), testdb::LogSeed(3, 10, 1));
    test::WriteFileText(LogBody(), "body");
    test::WriteFileText(layout_.LogDir(log_) + "files/a.txt", "attachment");
  }
  std::string LogBody() const { return LogBodyPath(layout_.LogDir(log_)); }
  bool LogRow() { return LogExists(db(), log_); }

  std::unique_ptr<CuttingProxy> proxy_;
  std::string real_;
  test::TempDir home_;
  LogStoreLayout layout_{home_.File("Container_Logs")};
  std::string temp_ = home_.File("Temp/");
  const LogRef log_{{3, 3, 10}, 1};
};

TEST_F(CommitOutcomeTest, ALostCommitAnswerEndsTheChangeAsTheDatabaseHasIt) {
  struct Case {
    const char* name;
    CuttingProxy::Cut cut;
    bool next_host;  // a second host to look on
    bool landed;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"the answer was lost", CuttingProxy::Cut::kAfterServer, true, true, {"placed"}},
      {"the commit never arrived", CuttingProxy::Cut::kBeforeServer, true, false, {"undone"}},
      {"no host to ask", CuttingProxy::Cut::kAfterServer, false, true, {"kept"}},
  };
  int32_t no = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++no;
    TSvrPrjConfig config = Db().MakeConfig();
    config.db_host = "127.0.0.1:" + std::to_string(proxy_->Port()) + (c.next_host ? "," + real_ : "");
    TDBPool pool(config);
    GroupLocks locks;
    ProjStore store(pool, 1, locks);
    std::vector<std::string> steps;
    bool threw = false;
    try {
      store.Change([&](StoreTx& tx) {
        tx.Db().SetSQL("insert into tblTeam (No, Name) values (:NO, 'team')");
        tx.Db().SetParam("NO", no);
        tx.Db().ExecSQL();
        tx.OnRollback([&] { steps.push_back("undone"); });
        tx.AfterCommit([&] { steps.push_back("placed"); });
        tx.LandedIf(
            [no](TDBControl& db) {
              db.SetSQL("select count(*) from tblTeam where No=:NO");
              db.SetParam("NO", no);
              return db.ReadInt64().value_or(0) == 1;
            },
            [&] { steps.push_back("kept"); });
        proxy_->Arm(c.cut, !c.next_host);  // the next request is the commit
      });
    } catch (const DbError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.steps.front() != "placed") << "a change that landed answers as done";
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(Teams(no), c.landed ? 1 : 0);
  }
}

// The answer to a COMMIT only comes after the client's read time-out (a
// backup's commit block, a slow disk) on the one server there is: the check
// waits for that commit instead of reading around it.
TEST_F(CommitOutcomeTest, ACommitSlowerThanTheReadTimeOutIsWaitedForOnTheSameServer) {
  const std::unique_ptr<Store> s = MakeStore(false, 2);
  std::vector<std::string> steps;
  bool threw = false;
  try {
    s->store.Change([&](StoreTx& tx) {
      tx.Db().SetSQL("insert into tblTeam (No, Name) values (7, 'team')");
      tx.Db().ExecSQL();
      tx.OnRollback([&] { steps.push_back("undone"); });
      tx.AfterCommit([&] { steps.push_back("placed"); });
      tx.LandedIf(
          [](TDBControl& db) {
            db.SetSQL("select count(*) from tblTeam where No=7");
            return db.ReadInt64().value_or(0) == 1;
          },
          [&] { steps.push_back("kept"); });
      proxy_->ArmAtCommit(CuttingProxy::Cut::kDelay, 0, std::chrono::milliseconds(3500));
    });
  } catch (const DbError&) {
    threw = true;
  }
  EXPECT_TRUE(proxy_->Fired());
  EXPECT_FALSE(threw);
  EXPECT_EQ(steps, std::vector<std::string>{"placed"});
  EXPECT_EQ(Teams(7), 1);
}

// A deletion whose outcome stays unknown keeps the folders it took in the
// trash, where the start-up sweep decides by the rows: back when they are
// there, deleted when they are gone.
TEST_F(CommitOutcomeTest, ADeletionOfUnknownOutcomeLeavesItsFoldersToTheSweep) {
  struct Case {
    const char* name;
    CuttingProxy::Cut cut;
    bool landed;
  };
  for (const Case& c : {Case{"the commit never arrived", CuttingProxy::Cut::kBeforeServer, false},
                        Case{"the answer was lost", CuttingProxy::Cut::kAfterServer, true}}) {
    SCOPED_TRACE(c.name);
    testdb::ClearTables(db());
    std::filesystem::remove_all(layout_.Root());
    SeedLogWithFiles();
    const std::unique_ptr<Store> s = MakeStore(false);
    bool unknown = false;
    try {
      TrashBin trash(layout_);
      s->store.Change([&](StoreTx& tx) {
        DeleteLogs(tx, layout_, trash, log_.at, {1});
        proxy_->Arm(c.cut, true);  // the next request is the commit; no host to ask after it
      });
    } catch (const CommitOutcomeUnknown&) {
      unknown = true;
    }
    EXPECT_TRUE(unknown);
    EXPECT_EQ(LogRow(), !c.landed);
    EXPECT_FALSE(FileExists(LogBody())) << "left in the trash while it cannot be told";
    const StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
    EXPECT_EQ(sweep.trash.restored, c.landed ? 0 : 1);
    EXPECT_EQ(sweep.trash.deleted, c.landed ? 1 : 0);
    EXPECT_EQ(test::ReadFileText(LogBody()), c.landed ? "" : "body");
    EXPECT_EQ(test::ReadFileText(layout_.LogDir(log_) + "files/a.txt"), c.landed ? "" : "attachment");
    EXPECT_TRUE(std::filesystem::is_empty(TrashDir(layout_)));
    proxy_ =
        std::make_unique<CuttingProxy>(ParseDbHost(real_).host, static_cast<int>(ParseDbHost(real_).port));
  }
}

// The process ends between moving a log's folder into the trash and the
// commit: the row is rolled back, and the sweep puts the folder back.
TEST_F(CommitOutcomeTest, AProcessKilledBeforeTheCommitOfADeletionGetsItsFoldersBackAtTheNextStart) {
  SeedLogWithFiles();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Own connections: nothing of the parent's is used here.
    TSvrPrjConfig config = Db().MakeConfig();
    TDBPool pool(config);
    GroupLocks locks;
    ProjStore store(pool, 1, locks);
    TrashBin trash(layout_);
    try {
      store.Change([&](StoreTx& tx) {
        DeleteLogs(tx, layout_, trash, log_.at, {1});
        ::_exit(FileExists(LogBody()) ? 2 : 0);  // killed between the two steps
      });
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the folder was in the trash when the process ended";
  // The server rolls back what the dead connection left open.
  for (int i = 0; i < 100 && !LogRow(); ++i) ::usleep(20000);
  EXPECT_TRUE(LogRow());
  const StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
  EXPECT_EQ(sweep.trash.restored, 1);
  EXPECT_EQ(test::ReadFileText(LogBody()), "body");
  EXPECT_EQ(test::ReadFileText(layout_.LogDir(log_) + "files/a.txt"), "attachment");
}

// A move between groups and an attachment swap whose commits never arrive:
// the landed check on the next host finds their rows unchanged, and the
// folders and files follow them back.
TEST_F(CommitOutcomeTest, MovesAndSwapsWhoseCommitDidNotLandPutTheirFilesBack) {
  SeedLogWithFiles();
  testdb::SeedProject(db(), testdb::ProjectSeed(5, 5, "Beta"));
  {
    SCOPED_TRACE("a move of container 10 to group 5");
    const std::unique_ptr<Store> s = MakeStore(true);
    TMoveTaskProc move;
    move.source = {3, 3, 0};
    move.target = {5, 5, 0};
    move.containers = {10};
    move.user_id = "mover";
    EXPECT_THROW(
        {
          TrashBin trash(layout_);
          s->store.Change([&](StoreTx& tx) {
            ASSERT_EQ(move.Run(tx, layout_, trash), TMoveTaskProc::Outcome::kMoved);
            proxy_->Arm(CuttingProxy::Cut::kBeforeServer, false);
          });
        },
        DbError);
    EXPECT_TRUE(ContainerExists(db(), {3, 3, 10}));
    EXPECT_EQ(test::ReadFileText(LogBody()), "body");
    StringList moved;
    ListSubfolders(layout_.GroupDir(5), moved);
    EXPECT_TRUE(moved.empty()) << moved.front();
  }
  {
    SCOPED_TRACE("a new body and attachment for log 1");
    const std::unique_ptr<Store> s = MakeStore(true);
    LogUpload upload(layout_, temp_, "editor");
    ASSERT_TRUE(upload.WriteBody("new body"));
    test::WriteFileText(upload.AttachmentPath("b.txt"), "added");
    upload.MoveIntoStore();
    EXPECT_THROW(s->store.Change([&](StoreTx& tx) {
      const std::optional<DateTime> last_up = upload.SwapInto(tx, layout_, log_, {"a.txt"});
      ASSERT_TRUE(last_up);
      UpdateLogStamp(tx.Db(), log_, *last_up, 99);
      proxy_->Arm(CuttingProxy::Cut::kBeforeServer, false);
    }),
                 DbError);
    EXPECT_EQ(test::ReadFileText(LogBody()), "body");
    EXPECT_EQ(test::ReadFileText(layout_.LogDir(log_) + "files/a.txt"), "attachment");
    EXPECT_FALSE(FileExists(layout_.LogDir(log_) + "files/b.txt"));
  }
}

}  // namespace
}  // namespace ksl
