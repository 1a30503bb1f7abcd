// ProjStore: changes are whole or gone (files included), conflicts run again,
// and a request holds a pooled connection only while it uses the database.
#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "store/group_locks.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ProjStoreTest : public testdb::StoreTest {
 protected:
  // One pool built from the test configuration serves every store in these tests. store_ uses
  // session 9 and the fixture's shared lock_.
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    pool_ = std::make_unique<TDBPool>(*config_);
    store_ = std::make_unique<ProjStore>(*pool_, 9, lock_);
  }

  // Returns -1 when the count cannot be read.
  int64_t Teams() {
    db().SetSQL("select count(*) from tblTeam");
    return db().ReadInt64().value_or(-1);
  }

  static void InsertTeam(TDBControl& db, int32_t no) {
    db.SetSQL("insert into tblTeam (No, Name) values (:NO, 'team')");
    db.SetParam("NO", no);
    db.ExecSQL();
  }

  // Counts pool entries marked busy; a result of 0 after a call shows that the connection went
  // back to the pool.
  int BusyEntries() {
    int busy = 0;
    for (int i = 0; i < pool_->Count(); ++i) busy += pool_->EntryInfo(i).busy ? 1 : 0;
    return busy;
  }

  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TDBPool> pool_;
  // Stores given this one GroupLocks contend for groups as they would within one process.
  GroupLocks lock_;
  std::unique_ptr<ProjStore> store_;
};

TEST_F(ProjStoreTest, AFailedChangeLeavesNoRowAndUndoesItsFileSteps) {
  std::vector<std::string> steps;
  // The rollback hooks run in reverse order of registration, and AfterCommit hooks never run when
  // the change fails.
  EXPECT_THROW(store_->Change([&](StoreTx& tx) {
    InsertTeam(tx.Db(), 1);
    tx.OnRollback([&] { steps.push_back("undo first"); });
    InsertTeam(tx.Db(), 2);
    tx.OnRollback([&] { steps.push_back("undo second"); });
    tx.AfterCommit([&] { steps.push_back("never"); });
    // The null key fails after two good inserts, and both of those inserts are rolled back.
    tx.Db().SetSQL("insert into tblTeam (No, Name) values (null, 'x')");  // fails in the middle
    tx.Db().ExecSQL();
  }),
               DbError);
  EXPECT_EQ(Teams(), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"undo second", "undo first"}));

  steps.clear();
  // Change returns whatever its lambda returns.
  const int rows = store_->Change([&](StoreTx& tx) {
    InsertTeam(tx.Db(), 1);
    tx.OnRollback([&] { steps.push_back("never"); });
    tx.AfterCommit([&] { steps.push_back("placed"); });
    return 1;
  });
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(Teams(), 1);
  EXPECT_EQ(steps, std::vector<std::string>{"placed"});
  EXPECT_EQ(BusyEntries(), 0);
}

TEST_F(ProjStoreTest, NestedCallsShareOneConnectionAndOneTransaction) {
  // The Change and Read calls nested inside reuse the outer connection and the same StoreTx, so
  // the throw in the outer change also undoes the inner insert of team 2.
  EXPECT_THROW(store_->Read([&](TDBControl& outer) {
    EXPECT_EQ(BusyEntries(), 1);
    store_->Change([&](StoreTx& tx) {
      EXPECT_EQ(&tx.Db(), &outer);
      InsertTeam(tx.Db(), 1);
      store_->Change([&](StoreTx& inner) {
        EXPECT_EQ(&inner, &tx);
        InsertTeam(inner.Db(), 2);
      });
      store_->Read([&](TDBControl& db) { EXPECT_EQ(&db, &outer); });
      throw std::runtime_error("the outer change fails");
    });
  }),
               std::runtime_error);
  EXPECT_EQ(Teams(), 0) << "the inner change went with the outer one";
  EXPECT_EQ(BusyEntries(), 0);
}

TEST_F(ProjStoreTest, ADeadlockedChangeRunsAgainFromItsStart) {
  InsertTeam(db(), 1);
  InsertTeam(db(), 2);
  // Two changes that lock the rows in opposite order meet in a deadlock; the
  // server kills one and the store runs it again, so both complete.
  std::atomic<int> runs{0};
  std::atomic<int> ready{0};
  // Each thread builds a store with its own GroupLocks, so the group locks do not keep the two
  // apart, and the database meets the deadlock.
  const auto cross = [&](int first, int second, int session) {
    GroupLocks own_lock;  // as two processes: no shared group locks
    ProjStore store(*pool_, session, own_lock);
    store.Change([&](StoreTx& tx) {
      ++runs;
      tx.Db().SetSQL("update tblTeam set Name='x' where No=:NO");
      tx.Db().SetParam("NO", first);
      tx.Db().ExecSQL();
      ++ready;
      // Waits up to 200 × 5 ms for the other thread to lock its first row, so that the two second
      // updates cross.
      for (int i = 0; i < 200 && ready.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      tx.Db().SetSQL("update tblTeam set Name='y' where No=:NO");
      tx.Db().SetParam("NO", second);
      tx.Db().ExecSQL();
    });
  };
  std::thread a(cross, 1, 2, 1);
  std::thread b(cross, 2, 1, 2);
  a.join();
  b.join();
  // Two changes with at least one rerun give at least 3 runs.
  EXPECT_GE(runs.load(), 3) << "one of them ran again";
  db().SetSQL("select count(*) from tblTeam where Name='y'");
  EXPECT_GE(db().ReadInt64().value_or(0), 1);
}

TEST_F(ProjStoreTest, AFirstRunThatMeetsAConflictRunsAgainAndOtherFailuresEndTheChange) {
  InsertTeam(db(), 5);
  struct Case {
    const char* what;
    const char* first_run_sql;
    bool runs_again;
  };
  const Case cases[] = {
      // A statement after the server closed the transaction ran on its own.
      {"the server closed the transaction", "commit", true},
      {"another change took the number", "insert into tblTeam (No, Name) values (5, 'taken')", true},
      {"a deadlock", "signal sqlstate '40001' set mysql_errno=1213", true},
      {"a cluster node that is not ready", "signal sqlstate '08S01' set mysql_errno=1047", true},
      {"a failed commit on the node", "signal sqlstate 'HY000' set mysql_errno=1180", true},
      {"a lost connection", "signal sqlstate 'HY000' set mysql_errno=2013", false},
      {"a plain error", "insert into tblTeam (No, Name) values (null, 'x')", false},
  };
  int32_t next_no = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int runs = 0;
    int undone = 0;
    int32_t last_no = 0;
    const auto change = [&] {
      store_->Change([&](StoreTx& tx) {
        ++runs;
        last_no = next_no++;
        InsertTeam(tx.Db(), last_no);
        tx.OnRollback([&] { ++undone; });
        // Later runs skip the failing statement, so a rerun can commit.
        if (runs > 1) return;
        tx.Db().SetSQL(c.first_run_sql);
        tx.Db().ExecSQL();
      });
    };
    // Closed transactions, duplicate keys, deadlocks and errors 1047 and 1180 lead to a rerun.
    // Error 2013 and a plain error end the change with DbError after one run.
    if (c.runs_again) {
      EXPECT_NO_THROW(change());
      EXPECT_EQ(runs, 2);
      db().SetSQL("select count(*) from tblTeam where No=:NO");
      db().SetParam("NO", last_no);
      EXPECT_EQ(db().ReadInt64(), 1) << "the second run committed";
    } else {
      EXPECT_THROW(change(), DbError);
      EXPECT_EQ(runs, 1);
    }
    // In both kinds of case only the failed run's hook fires. A successful second run commits, so
    // its hook never runs.
    EXPECT_EQ(undone, 1) << "the failed run's file steps were undone";
    EXPECT_EQ(BusyEntries(), 0);
  }
}

// Waits up to 10 s for the flag; a change that never gets its turn fails the
// test instead of hanging it.
bool Eventually(const std::atomic<bool>& flag) {
  // 1000 waits of 10 ms each give the 10 s limit.
  for (int i = 0; i < 1000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag.load();
}

// The holder enters a change on group 3 and blocks until release. A change on group 7 must run
// meanwhile, while a second change on group 3 must still be waiting after 200 ms.
TEST_F(ProjStoreTest, ChangesOfDifferentGroupsOverlapAndChangesOfOneGroupTakeTurns) {
  struct Case {
    int32_t other_group;
    bool overlaps;
  };
  for (const Case c : {Case{7, true}, Case{3, false}}) {
    SCOPED_TRACE(c.other_group);
    std::promise<void> entered;
    std::promise<void> release;
    std::thread holder([&] {
      ProjStore store(*pool_, 1, lock_);
      store.TouchGroup(3);
      store.Change([&](StoreTx&) {
        entered.set_value();
        release.get_future().wait();
      });
    });
    entered.get_future().wait();
    std::atomic<bool> ran{false};
    std::thread other([&] {
      ProjStore store(*pool_, 2, lock_);
      store.TouchGroup(c.other_group);
      store.Change([&](StoreTx&) { ran = true; });
    });
    if (c.overlaps) {
      EXPECT_TRUE(Eventually(ran)) << "a change of another group waited for group 3";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(ran.load()) << "two changes of group 3 at once";
    }
    release.set_value();
    holder.join();
    other.join();
    // Once the holder is released, the waiting change runs in both cases.
    EXPECT_TRUE(ran.load());
  }
}

TEST_F(ProjStoreTest, AGroupMetInsideAChangeWhileAnotherHoldsItRunsTheChangeAgainWithoutADeadlock) {
  // Each change holds its own group and then needs the other's: waiting
  // inside would deadlock, so one rolls back and runs again holding both.
  std::atomic<int> runs{0};
  std::atomic<int> inside{0};
  const auto cross = [&](int32_t own, int32_t other, int session, int32_t team) {
    ProjStore store(*pool_, session, lock_);
    store.TouchGroup(own);
    store.Change([&](StoreTx& tx) {
      ++runs;
      InsertTeam(tx.Db(), team);
      ++inside;
      for (int i = 0; i < 200 && inside.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Each change already holds its own group (3 or 7), so asking for the other's group here is
      // what makes one of them roll back and run again.
      tx.HoldGroup(other);
    });
  };
  std::thread a(cross, 3, 7, 1, 1);
  std::thread b(cross, 7, 3, 2, 2);
  a.join();
  b.join();
  EXPECT_GE(runs.load(), 3) << "one of them ran again";
  EXPECT_EQ(Teams(), 2) << "each committed once";
}

// Container 10 has log 4, so it gets 5 and then 6, because the number file remembers 5. Container
// 0 has log 2, so it gets 3, and its number file then reads 3. Container 77 has no row and throws.
// Allocation adds no log row, so CountLogs stays 1.
TEST_F(ProjStoreTest, LogNumbersFollowRowsAndTheNumberFile) {
  testdb::SeedProject(db(), testdb::ProjectSeed(3));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10));
  testdb::SeedLog(db(), testdb::LogSeed(3, 10, 4));
  testdb::SeedLog(db(), testdb::LogSeed(3, 0, 2));
  const LogStoreLayout layout(LogStoreRoot(*config_));
  const auto next = [&](const ContainerRef& ref) {
    return store_->Change([&](StoreTx& tx) { return AllocateLogNo(tx, layout, ref); });
  };
  EXPECT_EQ(next({3, 3, 10}), 5);
  EXPECT_EQ(next({3, 3, 10}), 6) << "the file remembers 5 though no row has it";
  EXPECT_EQ(next({3, 3, 0}), 3) << "the project's own logs count apart";
  EXPECT_EQ(ReadMaxNo(layout.ContainerDir({3, 3, 0})), 3);
  EXPECT_THROW(next({3, 3, 77}), DbError) << "no such container";
  EXPECT_EQ(store_->Read([](TDBControl& db) { return CountLogs(db, {3, 3, 10}); }), 1);
}

}  // namespace
}  // namespace ksl
