// Scoped reading, transactions and pool leases against the private MariaDB
// server: whatever leaves a scope, the query is closed, the change is whole or
// gone, and the pool entry comes back clean.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using testdb::DatabaseTest;

// Fixture that gives each test its own connected control over the base fixture's database, with
// tblTeam emptied so that every row count starts at zero.
class ScopedDbTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in the base setup leaves no usable database, so returning here keeps Connect
    // from running against it.
    if (HasFatalFailure()) return;
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    // Emptying the table lets each test count only its own inserts; for example, three inserts
    // give a count of 3.
    Exec("delete from tblTeam");
  }

  void Exec(const std::string& sql) {
    db_->SetSQL(sql);
    db_->ExecSQL();
  }

  int64_t Teams(TDBControl& db) {
    db.SetSQL("select count(*) from tblTeam");
    // A NULL count turns into -1, so a failed read shows as a mismatch and never passes as zero.
    return db.ReadInt64().value_or(-1);
  }

  void InsertTeam(TDBControl& db, int32_t no, const std::string& name) {
    // Both parameters are bound after SetSQL names them. An insert with a No that already exists
    // makes ExecSQL throw DbError, and the transaction tests depend on that.
    db.SetSQL("insert into tblTeam (No, Name) values (:NO, :NAME)");
    db.SetParam("NO", no);
    db.SetParam("NAME", name);
    db.ExecSQL();
  }

  std::unique_ptr<TDBControl> db_;
};

TEST_F(ScopedDbTest, ReadersCloseTheQueryEvenWhenTheCallbackThrows) {
  for (int32_t no = 1; no <= 3; ++no) InsertTeam(*db_, no, "team " + std::to_string(no));

  db_->SetSQL("select No, Name from tblTeam order by No");
  std::string seen;
  // ForEachRow returns how many rows it passed to the callback, here 3, and it visits them in the
  // order by of the query.
  EXPECT_EQ(db_->ForEachRow([&](const DbRow& row) { seen += row[1].AsString() + ";"; }), 3);
  EXPECT_EQ(seen, "team 1;team 2;team 3;");
  EXPECT_FALSE(db_->Active());

  db_->SetSQL("select No from tblTeam order by No");
  // The callback throws on the first row, and the query must still be closed afterwards.
  EXPECT_THROW(db_->ForEachRow([](const DbRow&) { throw std::runtime_error("stop"); }), std::runtime_error);
  EXPECT_FALSE(db_->Active());
  EXPECT_EQ(Teams(*db_), 3);  // the connection is usable at once

  db_->SetSQL("select Name from tblTeam where No=:NO");
  db_->SetParam("NO", 2);
  std::string name;
  // ReadFirstRow reports whether a row was found; with NO=9 there is none, so the callback must
  // never run.
  EXPECT_TRUE(db_->ReadFirstRow([&](const DbRow& row) { name = row[0].AsString(); }));
  EXPECT_EQ(name, "team 2");
  db_->SetParam("NO", 9);
  EXPECT_FALSE(db_->ReadFirstRow([&](const DbRow&) { ADD_FAILURE(); }));

  // max() over no rows is NULL, which is not 0.
  db_->SetSQL("select max(No) from tblTeam where No > 100");
  // ReadInt64 gives an empty optional for a NULL value, which keeps it apart from a real 0.
  EXPECT_EQ(db_->ReadInt64(), std::nullopt);
}

TEST_F(ScopedDbTest, StreamedRowsMatchBufferedRowsAndCarryLongValues) {
  // Names longer than the first buffer of a streamed column, and short ones.
  db_->Begin();
  for (int32_t no = 1; no <= 500; ++no) {
    // Each name is twice its number in length, from 2 up to 1000 characters, and uses one letter
    // picked by no % 26; for example, no 3 gives "dddddd".
    InsertTeam(*db_, no, std::string(static_cast<size_t>(no * 2), static_cast<char>('a' + no % 26)));
  }
  db_->Commit();

  // Joins every row's number and name into one string, so the buffered and streamed reads can be
  // compared whole.
  auto collect = [&](bool streamed) {
    std::string all;
    db_->SetSQL("select No, Name from tblTeam order by No");
    const auto add = [&](const DbRow& row) { all += std::to_string(row[0].AsInteger()) + row[1].AsString(); };
    const int64_t rows = streamed ? db_->StreamRows(add) : db_->ForEachRow(add);
    EXPECT_EQ(rows, 500);
    return all;
  };
  const std::string buffered = collect(false);
  EXPECT_EQ(collect(true), buffered);
  // A streamed read given up half way leaves the connection usable.
  db_->SetSQL("select No from tblTeam");
  // Throwing at row 10 leaves unread rows behind on a streamed result; the count that follows
  // shows a new query still runs.
  EXPECT_THROW(db_->StreamRows([](const DbRow& row) {
    if (row[0].AsInteger() == 10) throw std::runtime_error("enough");
  }),
               std::runtime_error);
  EXPECT_EQ(Teams(*db_), 500);
}

TEST_F(ScopedDbTest, TransactionIsWholeOrGone) {
  {
    DbTransaction tx(*db_);
    InsertTeam(*db_, 1, "kept");
    InsertTeam(*db_, 2, "kept too");
    tx.Commit();
  }
  EXPECT_EQ(Teams(*db_), 2);

  // Leaving this scope by the exception, without Commit, must undo the insert of No 3, so the
  // count stays at 2.
  try {
    DbTransaction tx(*db_);
    InsertTeam(*db_, 3, "gone");
    // No 1 already exists from the first block, so this insert throws DbError before Commit is
    // reached.
    InsertTeam(*db_, 1, "duplicate key");  // fails in the middle
    tx.Commit();
    ADD_FAILURE() << "the duplicate key was accepted";
  } catch (const DbError&) {
  }
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Teams(*db_), 2);

  db_->Begin();
  // Begin inside an open transaction throws, and so does Commit when none is open.
  EXPECT_THROW(db_->Begin(), DbError);
  db_->Rollback();
  EXPECT_THROW(db_->Commit(), DbError);
}

TEST_F(ScopedDbTest, LeaseGivesTheEntryBackAndRollsBackWhatItLeftOpen) {
  TSvrPrjConfig config = Db().MakeConfig();
  // Five pool entries, taken from the test database's config.
  config.db_pool = 5;
  TDBPool pool(config);
  TDBControl* first = nullptr;
  {
    DbLease lease(pool, 7);
    first = &*lease;
    EXPECT_TRUE(pool.EntryInfo(0).busy);
    lease->Begin();
    // This transaction is still open when the lease ends; the release must roll it back, so db_
    // sees 0 rows.
    InsertTeam(*lease, 1, "never committed");
  }
  EXPECT_FALSE(pool.EntryInfo(0).busy);
  EXPECT_FALSE(first->InTransaction());
  EXPECT_EQ(Teams(*db_), 0);

  DbLease again(pool, 8);
  // The released entry 0 is handed out again as the same control object.
  EXPECT_EQ(&*again, first);  // the first free entry, and it is clean
  EXPECT_FALSE(again->InTransaction());
}

TEST_F(ScopedDbTest, LockWaitTimeOutIsALockConflict) {
  InsertTeam(*db_, 1, "contended");
  // A second connection, so that two transactions contend for one row.
  TDBControl other(Db().Settings());
  other.Connect();
  DbTransaction holder(*db_);
  // select ... for update inside holder's transaction takes the row lock and keeps it for as long
  // as holder lives.
  db_->SetSQL("select No from tblTeam where No=1 for update");
  db_->ReadInt64();

  // A one-second lock wait makes the update fail quickly instead of waiting out the server's
  // default.
  other.SetSQL("set session innodb_lock_wait_timeout=1");
  other.ExecSQL();
  DbTransaction waiter(other);
  other.SetSQL("update tblTeam set Name='x' where No=1");
  try {
    other.ExecSQL();
    ADD_FAILURE() << "the row lock was not held";
  } catch (const DbError& e) {
    // The error the server gives for the timed-out wait must count as a lock conflict; on failure
    // its code is printed.
    EXPECT_TRUE(IsLockConflict(e)) << e.Code() << " " << e.what();
  }
  // A duplicate-key error built by hand must not count as a lock conflict.
  EXPECT_FALSE(IsLockConflict(DbError("Duplicate entry", 1062)));
}

TEST_F(ScopedDbTest, ATransactionThatMeetsAConflictRunsAgainAndAPlainErrorEndsIt) {
  InsertTeam(*db_, 5, "taken");
  // Each case runs one statement in the first attempt only, and that statement should either make
  // RunTransaction try again or end it.
  struct Case {
    const char* what;
    const char* first_run_sql;
    bool runs_again;
  };
  const Case cases[] = {
      {"the server closed the transaction", "commit", true},
      {"a duplicate number", "insert into tblTeam (No, Name) values (5, 'again')", true},
      {"a cluster node that is not ready", "signal sqlstate '08S01' set mysql_errno=1047", true},
      {"a plain error", "insert into tblTeam (No, Name) values (null, 'x')", false},
  };
  // Each attempt takes a new number from 100 upward, so no insert meets the seeded No 5.
  int32_t next_no = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int runs = 0;
    const auto change = [&] {
      return RunTransaction(*db_, [&] {
        ++runs;
        const int32_t no = next_no++;
        InsertTeam(*db_, no, "new");
        // Only the first run executes the case's statement, so a case that runs again ends after
        // exactly two runs.
        if (runs == 1) Exec(c.first_run_sql);
        return no;
      });
    };
    if (c.runs_again) {
      const int32_t no = change();
      EXPECT_EQ(runs, 2);
      db_->SetSQL("select count(*) from tblTeam where No=:NO");
      db_->SetParam("NO", no);
      // Exactly one row has the returned number, which shows that the value came from the
      // committed run.
      EXPECT_EQ(db_->ReadInt64(), 1);
    } else {
      // A NULL No raises an error that RunTransaction does not retry, so runs stays at 1.
      EXPECT_THROW(change(), DbError);
      EXPECT_EQ(runs, 1);
    }
    // Whatever the outcome, no transaction is left open for the next case.
    EXPECT_FALSE(db_->InTransaction());
  }
}

}  // namespace
}  // namespace ksl
