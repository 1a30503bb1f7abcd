// A connection under the server's limit of prepared statements, which counts
// the statements of every connection of every service on the server: with
// none of its own to give back, it runs its statements unprepared, values
// escaped into the text, and reads the same fields back. Registered to run
// alone: it lowers the limit of the whole test server for a moment.
#include <gtest/gtest.h>

#include <string>

#include "db/dbcontrol.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class StatementLimitTest : public testdb::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    admin_ = std::make_unique<TDBControl>(Db().Settings());
    admin_->Connect();
    admin_->SetSQL("select @@global.max_prepared_stmt_count");
    limit_ = admin_->ReadInt64().value_or(16382);
    // Both settings prepared while there is room, so that putting the limit
    // back never needs a new statement, whatever the connection does under it.
    SetLimit(0);
    SetLimit(limit_);
  }
  void TearDown() override {
    if (admin_) SetLimit(limit_);
  }
  void SetLimit(int64_t limit) {
    admin_->SetSQL("set global max_prepared_stmt_count=" + std::to_string(limit));
    admin_->ExecSQL();
  }

  std::unique_ptr<TDBControl> admin_;
  int64_t limit_ = 0;
};

TEST_F(StatementLimitTest, AConnectionWithNoStatementsOfItsOwnRunsThemUnprepared) {
  TDBControl db(Db().Settings());
  db.Connect();
  db.SetSQL("delete from tblTaskLog");
  db.ExecSQL();
  const int64_t prepared = db.Prepares();
  SetLimit(0);  // every other connection holds the server's room
  TDBControl fresh(Db().Settings());
  fresh.Connect();
  for (TDBControl* each : {&db, &fresh}) {
    SCOPED_TRACE(each == &db ? "a connection that gives its statements back" : "a connection with none");
    const bool first = each == &db;
    each->SetSQL("insert into tblTaskLog (PrjNo, TaskNo, No, Title, Content, LastUp, Size)");
    each->AddSQL("values (:PRJNO, 2, :NO, :TITLE, :CONTENT, :LASTUP, :SIZE)");
    each->SetParam("PRJNO", 1);
    each->SetParam("NO", first ? 1 : 2);
    each->SetParam("TITLE", std::string("O'Brien \\\" ; -- :X ?", 21));
    each->SetParam("CONTENT", std::string("nul\0byte", 8));
    each->SetParam("LASTUP", DateTime::FromParts(2024, 5, 1, 9, 30, 15));
    each->SetParam("SIZE", 123456);
    EXPECT_EQ(each->ExecSQL(), 1);
    each->SetSQL("select Title, Content, LastUp, Size, :BIG + No, :HALF from tblTaskLog");
    each->AddSQL("where No=:NO and :NOTHING is null");
    each->SetParam("BIG", int64_t{1} << 40);
    each->SetParam("HALF", 0.5);
    each->SetParam("NO", first ? 1 : 2);
    each->SetParam("NOTHING", nullptr);
    int rows = 0;
    each->ForEachRow([&rows](const DbRow& row) {
      ++rows;
      EXPECT_EQ(row[0].AsString(), std::string("O'Brien \\\" ; -- :X ?", 21));
      EXPECT_EQ(row[1].AsString(), std::string("nul\0byte", 8));
      EXPECT_EQ(row[2].AsDateTime(), DateTime::FromParts(2024, 5, 1, 9, 30, 15));
      EXPECT_EQ(row[3].AsInteger(), 123456);
      EXPECT_GT(row[4].AsInt64(), int64_t{1} << 40);
      EXPECT_DOUBLE_EQ(row[5].AsFloat(), 0.5);
    });
    EXPECT_EQ(rows, 1);
    each->SetSQL("select count(*) from tblTaskLog where Title like :PATTERN");
    each->SetParam("PATTERN", "O''Brien%");
    EXPECT_EQ(each->ReadInt64(), 0) << "a quote in a value is never statement text";
    EXPECT_GT(each->UnpreparedRuns(), 0);
  }
  EXPECT_EQ(db.Prepares(), prepared) << "nothing was prepared under the limit";
  SetLimit(limit_);
  fresh.SetSQL("select count(*) from tblTaskLog");
  EXPECT_EQ(fresh.ReadInt64(), 2);
  EXPECT_EQ(fresh.Prepares(), 1) << "prepared again once there is room";
}

}  // namespace
}  // namespace ksl
