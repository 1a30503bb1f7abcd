// What a container's change leaves behind: the requester's read mark, the
// change-log row (named as the change says or as the database has it) and
// the history entry.
#include "store/container_changes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "store/group_locks.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ContainerChangesTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan").Owner(7, true));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 10, "Draft"));
  }

  // Each call is its own change on a fresh pool and group locks, and answers what ContainerChanged
  // returned inside it.
  bool Changed(const ContainerChange& change) {
    TSvrPrjConfig config = Db().MakeConfig();
    TDBPool pool(config);
    GroupLocks lock;
    ProjStore store(pool, 1, lock);
    return store.Change([&](StoreTx& tx) { return ContainerChanged(tx, change); });
  }

  std::string Rows(const std::string& sql) {
    db().SetSQL(sql);
    std::string out;
    db().ForEachRow([&](const DbRow& row) {
      for (int i = 0; i < row.Size(); ++i) out += (i > 0 ? "|" : "") + row[i].AsString();
      out += "\n";
    });
    return out;
  }

  // The expected rows below carry this change's user 12, user id "alice" and date; the ref is
  // group 3, project 3 and the given container.
  static ContainerChange By(int32_t container) {
    ContainerChange change;
    change.ref = {3, 3, container};
    change.date = DateTime::FromParts(2026, 4, 2, 10, 0, 0);
    change.user_no = 12;
    change.user_id = "alice";
    change.history = "Name : Plan";
    return change;
  }
};

TEST_F(ContainerChangesTest, WritesTheMarkTheChangeLogRowAndTheHistory) {
  ContainerChange given = By(10);
  // The change names container 10 itself, with name, address, numbers and owner 44, so its
  // change-log row takes these in place of the row's "Plan" and owner 7.
  given.as = ChangedAs{"Given", {"Alpha\\Given\\", "0|10|"}, {44, "dora", false}};
  ASSERT_TRUE(Changed(given));
  ContainerChange of_logs = By(11);
  of_logs.logs = {5, 6};
  // With logs and no history line, container 11 gets read marks on logs 5 and 6, no history entry,
  // and a change-log row named from the database.
  of_logs.history.clear();
  ASSERT_TRUE(Changed(of_logs)) << "the row named as the database has it";

  // AddrNos holds bars of its own, so it runs into the separators: the doubled bar after "0|10|"
  // or "0|10|11|" ends the numbers.
  EXPECT_EQ(Rows("select TaskNo, TaskName, Address, AddrNos, TaskOwnerNo, IsGroupOwner, ChangeDate, UserNo "
                 "from tblTaskChangeLog order by TaskNo"),
            "10|Given|Alpha\\Given\\|0|10||44|F|2026-04-02 10:00:00|12\n"
            "11|Draft|Alpha\\Plan\\Draft\\|0|10|11||1|F|2026-04-02 10:00:00|12\n");
  // A container mark has LogNo 0 and type T; each log of a change gets its own L mark.
  EXPECT_EQ(Rows("select TaskNo, LogNo, ReadType, ReadDate from tblUserReadLog where UserNo=12 "
                 "order by TaskNo, LogNo"),
            "10|0|T|2026-04-02 10:00:00\n11|5|L|2026-04-02 10:00:00\n11|6|L|2026-04-02 10:00:00\n")
      << "a change of logs marks the logs, not the container";
  EXPECT_EQ(Rows("select TaskNo, UserID, Content from tblTaskHistory order by TaskNo"),
            "10|alice|Name : Plan\n");
}

// A change with announce off writes only its history entry; one on a container with no row answers
// false.
TEST_F(ContainerChangesTest, UnannouncedOrVanishedChangesLeaveOnlyWhatTheySay) {
  ContainerChange quiet = By(10);
  quiet.announce = false;
  ASSERT_TRUE(Changed(quiet));
  // Container 99 has no row, so not even its history is written: the history check below finds
  // only 10's entry.
  EXPECT_FALSE(Changed(By(99))) << "no row to name it by";

  EXPECT_EQ(Rows("select count(*) from tblTaskChangeLog"), "0\n");
  EXPECT_EQ(Rows("select count(*) from tblUserReadLog"), "0\n");
  EXPECT_EQ(Rows("select TaskNo, Content from tblTaskHistory"), "10|Name : Plan\n");
}

}  // namespace
}  // namespace ksl
