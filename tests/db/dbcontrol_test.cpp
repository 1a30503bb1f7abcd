// TDBControl against the private MariaDB server, in a fresh database.
#include "db/dbcontrol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqltext.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using testdb::DatabaseTest;

// Each test gets a TDBControl connected to the fresh test database, with tblTaskLog emptied first
// so that row counts start from zero.
class DbControlTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // gtest skips the test body after a fatal failure in SetUp, so returning here leaves db_ unset
    // but never used.
    if (HasFatalFailure()) return;
    // Connect is called explicitly rather than through the connect-at-construction flag, because
    // Connect throws on failure (see ConnectionErrorsNeverShowThePassword) and so fails the test
    // at once.
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    db_->SetSQL("delete from tblTaskLog");
    db_->ExecSQL();
  }

  // Inserts one log row of project 1, container 2.
  void InsertLog(int no, const std::string& title, const std::string& content) {
    // SetSQL starts a new statement text and AddSQL appends to it; parameters are names with a
    // colon prefix.
    db_->SetSQL("insert into tblTaskLog (PrjNo, TaskNo, No, Title, Content)");
    db_->AddSQL("values (:PRJNO, :TASKNO, :NO, :TITLE, :CONTENT)");
    db_->SetParam("PRJNO", 1);
    db_->SetParam("TASKNO", 2);
    db_->SetParam("NO", no);
    db_->SetParam("TITLE", title);
    // The lowercase "content" still finds :CONTENT, so parameter names match regardless of case;
    // the :no and :NO in ValuesAreBoundNeverSpliced rely on the same rule.
    db_->ParamByName("content").SetString(content);
    // An ASSERT in a helper only returns from the helper, so the calling test goes on after a
    // failed insert, with the failure recorded.
    ASSERT_EQ(db_->ExecSQL(), 1);
  }

  // Every row of the statement set, each as its fields.
  std::vector<std::vector<DbField>> Rows() {
    // ForEachRow visits each row of the current statement; the fields are copied out so that they
    // can still be inspected after the walk ends.
    std::vector<std::vector<DbField>> rows;
    db_->ForEachRow([&rows](const DbRow& row) {
      std::vector<DbField>& fields = rows.emplace_back();
      for (int i = 0; i < row.Size(); ++i) fields.push_back(row[i]);
    });
    return rows;
  }

  std::unique_ptr<TDBControl> db_;
};

// The title mixes both quote kinds, a colon name, a second statement after a semicolon, comment
// markers and a backslash. If values were pasted into the SQL text, any of these would break the
// statement or delete rows, so reading the title back unchanged and counting 2 rows shows that the
// values were bound.
TEST_F(DbControlTest, ValuesAreBoundNeverSpliced) {
  const std::string hostile = "O'Brien \"q\" :X ; delete from tblTaskLog; -- \\ ' #";
  // The content looks like placeholders and must be stored as literal text, not substituted.
  InsertLog(1, hostile, ":TITLE :CONTENT");
  InsertLog(2, "second", "");

  // The ':X' inside the statement's own literal is text, not a parameter;
  // :NO appears twice and is bound once.
  db_->SetSQL("select Title, Content, ':X' from tblTaskLog where No=:no or No=:NO+100");
  // Binding NO to 1 makes the condition No=1 or No=101, so only the first row matches.
  db_->SetParam("NO", 1);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsString(), hostile);
  EXPECT_EQ(rows[0][1].AsString(), ":TITLE :CONTENT");
  EXPECT_EQ(rows[0][2].AsString(), ":X");

  db_->SetSQL("select count(*) from tblTaskLog where Title=:T");
  db_->SetParam("T", hostile);
  EXPECT_EQ(db_->ReadInt64(), 1);
  db_->SetSQL("select count(*) from tblTaskLog");
  // A total of 2 rows proves that the delete inside the hostile text never ran.
  EXPECT_EQ(db_->ReadInt64(), 2);
}

TEST_F(DbControlTest, Latin1BytesRoundTripUnchanged) {
  std::string all_bytes;
  // Every byte value from 1 to 255; high_bytes below holds the 128 values from 128 to 255.
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  std::string high_bytes;
  for (int b = 128; b < 256; ++b) high_bytes += static_cast<char>(b);
  // A NUL byte sits between two copies, 511 bytes in all, so the content also checks that a value
  // is not cut at its first zero byte.
  InsertLog(1, high_bytes, all_bytes + std::string(1, '\0') + all_bytes);

  // LENGTH counts bytes on the server, which is what the check against 128 relies on.
  db_->SetSQL("select Title, Content, LENGTH(Title) from tblTaskLog where Title=:TITLE");
  db_->SetParam("TITLE", high_bytes);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].AsString(), high_bytes);
  EXPECT_EQ(rows[0][1].AsString(), all_bytes + std::string(1, '\0') + all_bytes);
  // One byte per character on the server too: stored as latin1, not re-encoded.
  EXPECT_EQ(rows[0][2].AsInteger(), 128);
}

TEST_F(DbControlTest, LongTextsAndManyRows) {
  const std::string big(300000, 'k');
  InsertLog(1, "short", "x");
  InsertLog(2, "long", big);
  InsertLog(3, "empty", "");
  db_->SetSQL("select No, Content from tblTaskLog where PrjNo=:PRJNO order by No");
  db_->SetParam("PRJNO", 1);
  std::vector<std::pair<int, size_t>> rows;
  // ForEachRow returns the number of rows it visited, 3 here.
  const int64_t count = db_->ForEachRow([&rows](const DbRow& row) {
    EXPECT_EQ(row.Size(), 2);
    EXPECT_EQ(row[0].Name(), "No");
    // Index 2 is one past the last field (Size is 2), and it must throw DbError rather than read
    // out of range.
    EXPECT_THROW(row[2], DbError);
    rows.emplace_back(row[0].AsInteger(), row[1].AsString().size());
  });
  EXPECT_EQ(count, 3);
  // Each pair is No and content length: an empty content comes back as length 0, and the long one
  // comes back whole.
  EXPECT_EQ(rows, (std::vector<std::pair<int, size_t>>{{1, 1}, {2, big.size()}, {3, 0}}));

  // The same statement again with another value: the prepared form is reused.
  db_->SetParam("PRJNO", 9);
  // Every row belongs to project 1, so project 9 selects nothing.
  EXPECT_TRUE(Rows().empty());
}

TEST_F(DbControlTest, DatesBoundSplicedAndNull) {
  // The last argument carries milliseconds (750), which the read-back below expects to be gone.
  const DateTime cdate = DateTime::FromParts(2011, 12, 1, 9, 15, 2, 750);
  const DateTime lastup = DateTime::FromParts(1999, 1, 31, 23, 59, 59);
  db_->SetSQL("insert into tblTaskLog (PrjNo, TaskNo, No, Cdate, LastUp)");
  // SqlDateLiteral turns lastup into SQL text that is spliced into the statement, while cdate is
  // bound; the checks below expect both forms to read back alike.
  db_->AddSQL("values (1, 2, :NO, :CDATE, " + SqlDateLiteral(lastup) + ")");
  db_->SetParam("NO", 1);
  db_->SetParam("CDATE", cdate);
  ASSERT_EQ(db_->ExecSQL(), 1);
  db_->SetSQL("insert into tblTaskLog (PrjNo, TaskNo, No, Cdate, Content) values (1, 2, 2, :CDATE, :C)");
  // Binding nullptr stores SQL NULL; ParamByName(...).SetNull on the next line is the other way to
  // do it.
  db_->SetParam("CDATE", nullptr);
  db_->ParamByName("C").SetNull();
  ASSERT_EQ(db_->ExecSQL(), 1);

  // The fourth column is a comparison that the server evaluates to 1 or 0.
  db_->SetSQL("select Cdate, LastUp, Content, Cdate < :LIMIT from tblTaskLog order by No");
  // LIMIT is one second past cdate's whole seconds, so the first row compares as 1.
  db_->SetParam("LIMIT", DateTime::FromParts(2011, 12, 1, 9, 15, 3));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // Whole seconds: the milliseconds are dropped, as in the 14-digit form.
  EXPECT_EQ(rows[0][0].AsDateTime(), DateTime::FromParts(2011, 12, 1, 9, 15, 2));
  EXPECT_EQ(rows[0][1].AsDateTime(), lastup);
  // A datetime field read as a string gives the server's text form: the date, a space, then the
  // time.
  EXPECT_EQ(rows[0][1].AsString(), "1999-01-31 23:59:59");
  EXPECT_EQ(rows[0][3].AsInteger(), 1);
  // The first insert left Content out, so it reads as NULL.
  EXPECT_TRUE(rows[0][2].IsNull());
  EXPECT_TRUE(rows[1][0].IsNull());
  // A NULL date reads as a default DateTime and a NULL text reads as an empty string.
  EXPECT_EQ(rows[1][0].AsDateTime(), DateTime{});
  EXPECT_TRUE(rows[1][2].IsNull());
  EXPECT_EQ(rows[1][2].AsString(), "");

  // The maximum of an empty selection is NULL and reads as 0.
  db_->SetSQL("select Max(No) from tblTaskLog where PrjNo=:PRJNO");
  db_->SetParam("PRJNO", 77);
  const auto max = Rows();
  ASSERT_EQ(max.size(), 1u);
  EXPECT_TRUE(max[0][0].IsNull());
  EXPECT_EQ(max[0][0].AsInteger(), 0);
}

// A select with no table returns one row, which shows how each bound C++ type comes back and how
// it converts.
TEST_F(DbControlTest, FlagsNumbersAndConversions) {
  db_->SetSQL("select :F, :T, :BIG, :D, :S, 'T', 2.5, :INT");
  db_->SetParam("F", false);
  db_->SetParam("T", true);
  // 1 << 40 is 1099511627776, beyond 32 bits, so it only survives as a 64-bit value.
  db_->SetParam("BIG", int64_t{1} << 40);
  db_->SetParam("D", 0.25);
  db_->SetParam("S", "42");
  db_->SetParam("INT", -7);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<DbField>& f = rows[0];
  // A bound false comes back as the text "F" and a bound true as "T".
  EXPECT_EQ(f.at(0).AsString(), "F");
  EXPECT_FALSE(f.at(0).AsBoolean());
  EXPECT_EQ(f.at(1).AsString(), "T");
  EXPECT_TRUE(f.at(1).AsBoolean());
  EXPECT_EQ(f.at(2).AsInt64(), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(f.at(3).AsFloat(), 0.25);
  // The string "42" converts to the number 42 through AsInteger.
  EXPECT_EQ(f.at(4).AsInteger(), 42);
  // The literal 'T' reads as true, just like a bound true.
  EXPECT_TRUE(f.at(5).AsBoolean());
  EXPECT_DOUBLE_EQ(f.at(6).AsFloat(), 2.5);
  EXPECT_EQ(f.at(7).AsInteger(), -7);
  EXPECT_EQ(f.at(7).AsString(), "-7");
}

// The update adds 1 to View on the two rows titled "a", so 2 rows are affected.
TEST_F(DbControlTest, AffectedRowsCountMatchedRows) {
  InsertLog(1, "a", "");
  InsertLog(2, "a", "");
  InsertLog(3, "b", "");
  db_->SetSQL("update tblTaskLog set View=View+1 where Title=:T");
  db_->SetParam("T", "a");
  EXPECT_EQ(db_->ExecSQL(), 2);
  // A row that is found but keeps its value still counts.
  db_->SetSQL("update tblTaskLog set Title=:T where No=:NO");
  // Row 3 already has the title "b", yet 1 is expected: found rows are counted, not only changed
  // rows.
  db_->SetParam("T", "b");
  db_->SetParam("NO", 3);
  EXPECT_EQ(db_->ExecSQL(), 1);
  db_->SetSQL("delete from tblTaskLog where No > :NO");
  db_->SetParam("NO", 5);
  EXPECT_EQ(db_->ExecSQL(), 0);
  // The same text runs again with a new value; No > 1 matches rows 2 and 3.
  db_->SetParam("NO", 1);
  EXPECT_EQ(db_->ExecSQL(), 2);
}

TEST_F(DbControlTest, LastInsertId) {
  // A temporary table exists only on this connection, and its AUTO_INCREMENT starts at 1, so the
  // ids come out as 1, 2 and 3.
  db_->SetSQL("create temporary table tmp_auto (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  db_->ExecSQL();
  db_->SetSQL("insert into tmp_auto (v) values (:V)");
  for (int v = 0; v < 3; ++v) {
    db_->SetParam("V", v);
    db_->ExecSQL();
    EXPECT_EQ(db_->LastInsertId(), v + 1);
  }
}

TEST_F(DbControlTest, MisuseFailsWithAClearError) {
  db_->SetSQL("select :A, :B");
  // A name that does not occur in the statement throws at once, before anything runs.
  EXPECT_THROW(db_->ParamByName("C"), DbError);
  db_->SetParam("A", 1);
  try {
    // Only A has a value, so the error names B as the parameter that has none.
    db_->ReadInt64();
    FAIL() << "an unset parameter must not run";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("'B' has no value"), std::string::npos) << e.what();
  }
  // SetSQL forgets old values.
  db_->SetSQL("select :A");
  // The text is the same as before except for :B, yet A's earlier value is gone, so running it
  // throws.
  EXPECT_THROW(db_->ReadInt64(), DbError);

  db_->SetSQL("update tblTaskLog set View=1");
  // ReadInt64 on a statement that returns no rows throws.
  EXPECT_THROW(db_->ReadInt64(), DbError);
  // A bare "?" would bind nothing: refused instead of sent.
  db_->SetSQL("select ?");
  EXPECT_THROW(db_->ExecSQL(), DbError);

  // A misspelt keyword is sent to the server, and its error is expected with a nonzero code and
  // the server's "SQL syntax" wording.
  db_->SetSQL("selec nothing");
  try {
    db_->ExecSQL();
    FAIL() << "a syntax error must throw";
  } catch (const DbError& e) {
    EXPECT_NE(e.Code(), 0u);
    EXPECT_NE(std::string(e.what()).find("SQL syntax"), std::string::npos) << e.what();
  }
  // The control stays usable after errors.
  db_->SetSQL("select 5");
  EXPECT_EQ(db_->ReadInt64(), 5);
}

TEST_F(DbControlTest, ConnectionErrorsNeverShowThePassword) {
  DbSettings settings = Db().Settings();
  settings.password = "Secret-Pw-4711";
  // Built without connect_now, so Connect throws on the wrong password.
  TDBControl wrong(settings);
  try {
    wrong.Connect();
    FAIL() << "a wrong password must not connect";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("Secret-Pw-4711"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(wrong.IsConnected());
  // Ping on a control that never connected returns false instead of throwing.
  EXPECT_FALSE(wrong.Ping());

  // Connecting at construction logs instead of throwing and stays unconnected.
  TDBControl logged(settings, /*connect_now=*/true);
  EXPECT_FALSE(logged.IsConnected());
  logged.SetSQL("select 1");
  // Running a statement on a control that is not connected throws DbError.
  EXPECT_THROW(logged.ReadInt64(), DbError);
}

// Each host form is tried only when the environment provides its part: host with port, localhost
// with port, and the socket path.
TEST_F(DbControlTest, ConnectsThroughEveryHostForm) {
  const auto& env = Db().Env();
  std::vector<std::string> hosts;
  if (!env.host.empty()) hosts.push_back(env.host + ":" + env.port);
  if (!env.port.empty()) hosts.push_back("localhost:" + env.port);
  if (!env.socket.empty()) hosts.push_back(env.socket);
  ASSERT_FALSE(hosts.empty());
  for (const std::string& host : hosts) {
    DbSettings settings = Db().Settings();
    settings.host = host;
    TDBControl db(settings, /*connect_now=*/true);
    ASSERT_TRUE(db.IsConnected()) << host;
    // Each connection must land in the test database with latin1 for both client and results.
    db.SetSQL("select DATABASE(), @@character_set_client, @@character_set_results");
    // ReadFirstRow returns whether there was a row to read.
    const bool read = db.ReadFirstRow([&](const DbRow& row) {
      EXPECT_EQ(row[0].AsString(), Db().Name()) << host;
      EXPECT_EQ(row[1].AsString(), "latin1") << host;
      EXPECT_EQ(row[2].AsString(), "latin1") << host;
    });
    EXPECT_TRUE(read) << host;
  }
}

TEST_F(DbControlTest, ReconnectsAfterTheServerKilledTheConnection) {
  ASSERT_TRUE(db_->Ping());
  // ConnectionId reads the server's id for this control's connection.
  const int64_t id = testdb::ConnectionId(*db_);
  TDBControl killer(Db().Settings(), /*connect_now=*/true);
  // KILL takes no placeholder; the id is a number read from the server.
  killer.SetSQL("KILL CONNECTION " + std::to_string(id));
  killer.ExecSQL();

  // After the kill, Ping fails and statements throw until Reconnect is called.
  EXPECT_FALSE(db_->Ping());
  db_->SetSQL("select 1");
  EXPECT_THROW(db_->ReadInt64(), DbError);
  db_->Reconnect();
  EXPECT_TRUE(db_->Ping());
  // A different id shows that a new server session was opened.
  EXPECT_NE(testdb::ConnectionId(*db_), id);
}

TEST_F(DbControlTest, StatementsAreKeptPerTextWithTheirOwnBindings) {
  // Two texts alternating, with different parameters, row-returning and not:
  // each is prepared once and every run binds its own values.
  const int64_t before = db_->Prepares();
  for (int i = 1; i <= 3; ++i) {
    db_->SetSQL("select :X + 1, concat(:S, 'b')");
    db_->SetParam("X", i);
    db_->SetParam("S", std::string(static_cast<size_t>(i), 'a'));
    db_->ReadFirstRow([i](const DbRow& row) {
      EXPECT_EQ(row[0].AsInteger(), i + 1);
      EXPECT_EQ(row[1].AsString(), std::string(static_cast<size_t>(i), 'a') + "b");
    });
    // The insert text is the same in every round; only the bound values change, with content
    // lengths of i * 1000.
    InsertLog(i, "title " + std::to_string(i), std::string(static_cast<size_t>(i) * 1000, 'c'));
  }
  EXPECT_EQ(db_->Prepares() - before, 2);
  db_->SetSQL("select No, length(Content) from tblTaskLog order by No");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3U);
  // Lengths of 1000, 2000 and 3000 show that each insert bound its own value rather than an
  // earlier round's.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i][1].AsInteger(), (i + 1) * 1000);
}

// The statement cache holds kStatementCacheSize (N) texts. Texts 0 to N-1 fill it; running 0 again
// leaves 1 as the oldest; text N then prepares once and evicts 1. Texts 0 and 2 are still kept,
// and text 1 must be prepared again.
TEST_F(DbControlTest, TheLeastRecentlyUsedStatementMakesRoom) {
  const auto run = [this](size_t n) {
    db_->SetSQL("select " + std::to_string(n));
    EXPECT_EQ(db_->ReadInt64(), static_cast<int64_t>(n));
  };
  for (size_t n = 0; n < TDBControl::kStatementCacheSize; ++n) run(n);
  run(0);  // now the most recently used: 1 is the oldest
  const int64_t before = db_->Prepares();
  // This is the one prepare expected for text N, and the cache stays full at N.
  run(TDBControl::kStatementCacheSize);
  EXPECT_EQ(db_->CachedStatements(), TDBControl::kStatementCacheSize);
  run(0);
  run(2);
  EXPECT_EQ(db_->Prepares() - before, 1);
  run(1);  // closed to make room, so prepared again
  EXPECT_EQ(db_->Prepares() - before, 2);
  EXPECT_EQ(db_->CachedStatements(), TDBControl::kStatementCacheSize);
}

TEST_F(DbControlTest, StatementsDieWithTheirConnection) {
  db_->SetSQL("select :X * 2");
  db_->SetParam("X", 4);
  // This statement is now prepared and kept on the first connection.
  ASSERT_EQ(db_->ReadInt64(), 8);
  TDBControl killer(Db().Settings(), /*connect_now=*/true);
  killer.SetSQL("KILL CONNECTION " + std::to_string(testdb::ConnectionId(*db_)));
  killer.ExecSQL();

  // The kept statement is gone with the server's side of the connection.
  db_->SetSQL("select :X * 2");
  db_->SetParam("X", 5);
  try {
    db_->ReadInt64();
    ADD_FAILURE() << "a statement ran on a killed connection";
  } catch (const DbError& e) {
    // ClassifyDbError is expected to sort the failure on the killed connection as kHostGone.
    EXPECT_EQ(ClassifyDbError(e), DbFailure::kHostGone) << e.what();
  }
  // As the pool does after a failed ping: leave, connect again.
  db_->LeaveHost();
  // LeaveHost drops every kept statement.
  EXPECT_EQ(db_->CachedStatements(), 0U);
  db_->Connect();
  const int64_t before = db_->Prepares();
  db_->SetSQL("select :X * 2");
  db_->SetParam("X", 6);
  EXPECT_EQ(db_->ReadInt64(), 12);
  // Exactly one fresh prepare is expected on the new connection.
  EXPECT_EQ(db_->Prepares() - before, 1);
  db_->Disconnect();
  // Disconnect also empties the statement cache.
  EXPECT_EQ(db_->CachedStatements(), 0U);
}

TEST_F(DbControlTest, AnAbandonedStreamLeavesTheOtherStatementsUsable) {
  for (int i = 1; i <= 3; ++i) InsertLog(i, "t", "c");
  const std::string list = "select No from tblTaskLog order by No";
  db_->SetSQL("select 7");
  ASSERT_EQ(db_->ReadInt64(), 7);
  db_->SetSQL(list);
  // The callback throws on the first row, and the exception passes out of StreamRows as the same
  // std::runtime_error.
  EXPECT_THROW(db_->StreamRows([](const DbRow&) { throw std::runtime_error("stop"); }), std::runtime_error);
  // Both kept statements still run, and the stream gives every row again.
  db_->SetSQL("select 7");
  EXPECT_EQ(db_->ReadInt64(), 7);
  db_->SetSQL(list);
  std::vector<int> numbers;
  db_->StreamRows([&numbers](const DbRow& row) { numbers.push_back(row[0].AsInteger()); });
  // Getting 1, 2 and 3 again shows that the stream starts over rather than resuming after the
  // abandoned row.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace ksl
