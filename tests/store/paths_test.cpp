// Rows that store paths follow a container by prefix, and only its own:
// container 3's numbers path "0|3|" is no prefix of container 31's "0|31|".
// And UpdateInfoFields writes exactly the columns its change set names.
#include <gtest/gtest.h>

#include <string>

#include "db/dbcontrol.h"
#include "records/task.h"
#include "store/containers.h"
#include "store/favourites.h"
#include "store/history.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class PathsTest : public testdb::StoreTest {
 protected:
  void Row(const char* table, int32_t task, const std::string& names, const std::string& numbers) {
    if (std::string(table) == "tblTaskChangeLog") {
      db().SetSQL("insert into tblTaskChangeLog (PrjNo, TaskNo, Address, AddrNos) values (1, :T, :A, :N)");
    } else {
      db().SetSQL(
          "insert into tblFavouriteLink (No, RefNo, PrjPNo, PrjNo, TaskNo, LinkType, Hierarchy, "
          "Hierarchy_Nos) values (:T, 1, 1, 1, :T, 1, :A, :N)");
    }
    db().SetParam("T", task);
    db().SetParam("A", names);
    db().SetParam("N", numbers);
    db().ExecSQL();
  }
  std::string Rows(const std::string& sql) {
    db().SetSQL(sql);
    std::string text;
    db().ForEachRow(
        [&text](const DbRow& row) { text += row[0].AsString() + " " + row[1].AsString() + "\n"; });
    return text;
  }
};

TEST_F(PathsTest, APrefixRewriteReachesTheContainerAndWhatIsBelowItOnly) {
  for (const char* table : {"tblTaskChangeLog", "tblFavouriteLink"}) {
    Row(table, 3, "P\\Three\\", "0|3|");
    Row(table, 4, "P\\Three\\Four\\", "0|3|4|");
    Row(table, 31, "P\\ThirtyOne\\", "0|31|");
  }
  PlaceChange change;
  change.from = {1, 1, 3};
  change.to = {1, 1, 3};
  change.old_place = {"P\\Three\\", "0|3|"};
  change.new_place = {"P\\Top\\3\\", "0|9|3|"};
  change.skip_self = true;
  MoveChangeLogAddresses(db(), change);
  change.skip_self = false;
  MoveFavouriteAddresses(db(), change);
  EXPECT_EQ(Rows("select Address, AddrNos from tblTaskChangeLog order by TaskNo"),
            "P\\Three\\ 0|3|\nP\\Top\\3\\Four\\ 0|9|3|4|\nP\\ThirtyOne\\ 0|31|\n");
  EXPECT_EQ(Rows("select Hierarchy, Hierarchy_Nos from tblFavouriteLink order by TaskNo"),
            "P\\Top\\3\\ 0|9|3|\nP\\Top\\3\\Four\\ 0|9|3|4|\nP\\ThirtyOne\\ 0|31|\n");
}

TEST_F(PathsTest, UpdateInfoFieldsWritesTheNamedColumnsOnly) {
  testdb::SeedProject(db(), testdb::ProjectSeed(1));
  testdb::SeedContainer(db(), testdb::ContainerSeed(1, 5, 0, "Old"));
  TTaskInfoData values;
  values.Name = "New";
  values.Color = 7;
  values.ClassID = "Bug";
  values.FormulaFields = "1;2";
  values.LogDate = DateTime::FromParts(2024, 2, 3, 4, 5, 6);
  const ContainerRef ref{1, 1, 5};
  InfoFields only_spare;
  only_spare.fields.set(kChangeSpare);
  only_spare.set_log_date = true;
  UpdateInfoFields(db(), ref, values, only_spare);
  EXPECT_EQ(Rows("select Name, Color from tblTask"), "Old 0\n") << "bit 18 names no column";

  InfoFields some;
  some.fields.set(kChangeColor);
  some.fields.set(kChangeClassID);
  some.with_formula = true;
  some.set_log_date = true;
  UpdateInfoFields(db(), ref, values, some);
  EXPECT_EQ(Rows("select Name, Color from tblTask"), "Old 7\n");
  EXPECT_EQ(Rows("select ClassID, FormulaFields from tblTask"), "Bug 1;2\n");
  EXPECT_EQ(Rows("select LogDate, 0 from tblTask"), "2024-02-03 04:05:06 0\n");
  UpdateInfoFields(db(), {1, 1, 0}, values, some);
  EXPECT_EQ(Rows("select Color, ClassID from tblProject"), "7 Bug\n") << "container 0 is the project";
}

}  // namespace
}  // namespace ksl
