// The schema check against a database of older forms, the upgrade steps that
// mend them (twice over: each step is safe to run again), and the check the
// services make at start.
#include "store/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/testdb.h"

namespace ksl::store {
namespace {

// Runs one statement with no parameters.
void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

// For i = 0 the expected prefix is "001_", so the step files must run 001_, 002_ and so on with no
// gap. Each step's SQL must also split into at least one statement.
TEST(SchemaTextTest, StepsAreNumberedOneAfterAnotherAndTablesParse) {
  const std::vector<SchemaStepText>& steps = SchemaStepTexts();
  ASSERT_FALSE(steps.empty());
  for (size_t i = 0; i < steps.size(); ++i) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%03zu_", i + 1);
    EXPECT_EQ(std::string(steps[i].file).substr(0, 4), prefix) << "steps are 001_, 002_, ... without gaps";
    EXPECT_FALSE(SplitStatements(steps[i].sql).empty()) << steps[i].file;
  }
  const std::vector<SchemaTable> tables = SchemaTables();
  const auto project =
      std::find_if(tables.begin(), tables.end(), [](const SchemaTable& t) { return t.name == "tblProject"; });
  ASSERT_NE(project, tables.end());
  EXPECT_EQ(project->columns.front(), "No");
  EXPECT_EQ(project->columns.back(), "LastTaskNo");
  // The semicolon inside the quotes stays, the "-- c; d" comment is dropped up to its newline, and
  // the surrounding blanks are trimmed.
  EXPECT_EQ(SplitStatements("a 'x;y' ; -- c; d\n b;"), (std::vector<std::string>{"a 'x;y'", "b"}));
}

TEST(SchemaTest, TheCheckNamesEachOlderFormAndTheUpgradeMendsThem) {
  // A freshly made test database matches the schema exactly, so both checks start out empty.
  testdb::TestDatabase database("schema_upgrade");
  TDBControl db(database.Settings());
  db.Connect();
  EXPECT_EQ(CompareSchema(database.Settings()), std::vector<std::string>{});
  EXPECT_EQ(MissingTablesAndColumns(db), std::vector<std::string>{});

  // The forms of an installation made from an older schema.sql.
  Exec(db, "alter table tblProject drop column LastTaskNo");
  Exec(db, "alter table tblTaskChangeLog drop primary key, add unique key ixChangeItem (PrjNo, TaskNo)");
  Exec(db, "alter table tblPrjUsers drop column Id");
  Exec(db,
       "alter table tblTaskLog drop index ixLogAuthor, drop index ixLogThread, "
       "add key ixLogThread (PrjNo, TaskNo, Manifest, ref_num, ans_num)");
  // The column is narrowed to 20 characters. The needed length is checked only by prefix below,
  // since its number is not fixed here.
  Exec(db, "alter table tblUser modify ID varchar(20) not null default ''");
  const std::vector<std::string> found = CompareSchema(database.Settings());
  for (const char* expected : {
           "column tblProject.LastTaskNo is missing",
           "key tblTaskChangeLog.PRIMARY unique (PrjNo, TaskNo) is missing",
           "key tblTaskChangeLog.ixChangeItem unique (PrjNo, TaskNo) is an older form this version does not "
           "have",
           "column tblPrjUsers.Id is missing",
           "key tblTaskLog.ixLogAuthor (PrjNo, TaskNo, Manifest, UserNo, ref_num DESC, ans_num) is missing",
           "key tblTaskLog.ixLogThread is (PrjNo, TaskNo, Manifest, ref_num, ans_num); this version needs "
           "(PrjNo, TaskNo, Manifest, ref_num DESC, ans_num)",
       }) {
    EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << expected;
  }
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const std::string& d) {
    return d.rfind("column tblUser.ID is varchar(20) NOT NULL; this version needs varchar(", 0) == 0;
  }));
  // This check reports only missing tables and columns. Key and type differences appear in
  // CompareSchema alone.
  EXPECT_EQ(MissingTablesAndColumns(db),
            (std::vector<std::string>{"column tblProject.LastTaskNo", "column tblPrjUsers.Id"}));

  // A dry run returns one outcome for each step and leaves the database as it was.
  const std::vector<StepOutcome> planned = UpgradeSchema(db, /*dry_run=*/true);
  EXPECT_EQ(planned.size(), SchemaStepTexts().size());
  EXPECT_EQ(CompareSchema(database.Settings()).size(), found.size()) << "a dry run changes nothing";

  // The column is widened back by hand, because no upgrade step changes a column's width.
  Exec(db, "alter table tblUser modify ID varchar(255) not null default ''");  // no step widens a column
  UpgradeSchema(db, false);
  EXPECT_EQ(CompareSchema(database.Settings()), std::vector<std::string>{});
  const std::vector<StepOutcome> again = UpgradeSchema(db, false);
  // On the second run the first step, the guarded key rebuild, reports ran as false.
  EXPECT_FALSE(again.front().ran) << "the guarded key rebuild runs only where it is needed";
  EXPECT_EQ(CompareSchema(database.Settings()), std::vector<std::string>{});

  Exec(db, "drop table tblFormulaGlobal");
  EXPECT_EQ(MissingTablesAndColumns(db), std::vector<std::string>{"table tblFormulaGlobal"});
  // The refusal text the services give at start names the upgrade command an administrator should
  // run.
  EXPECT_NE(SchemaRefusal(MissingTablesAndColumns(db)).find("KestrAdmin schema upgrade"), std::string::npos);
}

}  // namespace
}  // namespace ksl::store
