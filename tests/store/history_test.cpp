// The change-log row and history entries of containers.
#include "store/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "records/history.h"
#include "records/task.h"
#include "store/group_locks.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// Adds nothing to the store fixture. Tests reach its database through db() and build pools from
// Db().
class HistoryTest : public testdb::StoreTest {};

// Builds a change record whose address and number path follow from the name and container. For
// example, container 10 named "Plan" gives "Alpha\Plan\" and "0|10|". The owner is always 7.
TTaskChangeLogData Change(int32_t project, int32_t container, const std::string& name, DateTime when) {
  TTaskChangeLogData record;
  record.PrjNo = project;
  record.TaskNo = container;
  record.TaskName = name;
  record.Address = "Alpha\\" + name + "\\";
  record.AddrNos = "0|" + std::to_string(container) + "|";
  record.ChangeDate = when;
  record.OwnerNo = 7;
  return record;
}

// Writing container 10 twice leaves a single row holding the later name, time and user number
// (22), while container 11 keeps its own row.
TEST_F(HistoryTest, AContainerHasOneChangeLogRowWithItsLatestChange) {
  const DateTime first = DateTime::FromParts(2026, 4, 1, 9, 0, 0);
  WriteChangeLog(db(), Change(3, 10, "Plan", first), 21);
  WriteChangeLog(db(), Change(3, 11, "Other", first), 21);
  WriteChangeLog(db(), Change(3, 10, "Plan B", first.AddMillis(60'000)), 22);

  // Ordering by TaskNo fixes the row order for the vector comparison.
  db().SetSQL("select TaskNo, TaskName, Address, ChangeDate, UserNo from tblTaskChangeLog order by TaskNo");
  std::vector<std::string> rows;
  db().ForEachRow([&](const DbRow& r) {
    // Formatting the time as "hh:nn" is what makes the change 60'000 ms later read as 09:01.
    rows.push_back(r[0].AsString() + " " + r[1].AsString() + " " + r[2].AsString() + " " +
                   r[3].AsDateTime().Format("hh:nn") + " " + r[4].AsString());
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"10 Plan B Alpha\\Plan B\\ 09:01 22",
                                            "11 Other Alpha\\Other\\ 09:00 21"}));
}

// AddHistory returns the number it gave the entry. Numbering starts at 1 separately for each
// container, and container 0 is the project's own.
TEST_F(HistoryTest, HistoryEntriesAreNumberedPerContainer) {
  TSvrPrjConfig config = Db().MakeConfig();
  TDBPool pool(config);
  GroupLocks lock;
  // Change runs the lambda inside a StoreTx and returns the lambda's result, which is how add
  // yields the entry number.
  ProjStore store(pool, 1, lock);
  TTaskHistoryLog entry;
  entry.UserID = "ann";
  entry.CDate = DateTime::FromParts(2026, 4, 2, 10, 0, 0);
  entry.AddLine("Name : Plan");
  const auto add = [&](const ContainerRef& ref) {
    return store.Change([&](StoreTx& tx) { return AddHistory(tx, ref, entry); });
  };
  EXPECT_EQ(add({3, 3, 10}), 1);
  EXPECT_EQ(add({3, 3, 10}), 2);
  EXPECT_EQ(add({3, 3, 11}), 1);
  EXPECT_EQ(add({3, 3, 0}), 1) << "the project's own history";
  // With its lines cleared, the entry must store nothing and return 0. The count of 2 below
  // confirms nothing was written.
  entry.Content.clear();
  EXPECT_EQ(add({3, 3, 10}), 0) << "an empty entry stores nothing";

  db().SetSQL("select count(*) from tblTaskHistory where PrjNo=3 and TaskNo=10");
  EXPECT_EQ(db().ReadInt64(), 2);
  db().SetSQL("select UserID, CDate, Content from tblTaskHistory where PrjNo=3 and TaskNo=10 and No=2");
  db().ReadFirstRow([&](const DbRow& r) {
    EXPECT_EQ(r[0].AsString(), "ann");
    EXPECT_EQ(r[1].AsDateTime(), DateTime::FromParts(2026, 4, 2, 10, 0, 0));
    EXPECT_EQ(r[2].AsString(), "Name : Plan");
  });
}

// The first thread keeps its transaction open after adding history to container 100. A second
// store on the same pool and locks must still finish container 101 meanwhile.
TEST_F(HistoryTest, HistoryOfOneContainerDoesNotWaitForAnotherContainersOpenChange) {
  testdb::SeedProject(db(), testdb::ProjectSeed(3));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 100));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 101));
  db().SetSQL("insert into tblTaskHistory (PrjNo, TaskNo, No, UserID, Content) values (5, 1, 1, 'x', 'y')");
  db().ExecSQL();  // the history row after both containers' in the key
  TSvrPrjConfig config = Db().MakeConfig();
  TDBPool pool(config);
  GroupLocks lock;
  TTaskHistoryLog entry;
  entry.UserID = "ann";
  entry.CDate = DateTime::FromParts(2026, 4, 2, 10, 0, 0);
  entry.AddLine("Name : Plan");
  std::promise<void> first_added;
  std::promise<void> release;
  std::thread first([&] {
    ProjStore store(pool, 1, lock);
    store.Change([&](StoreTx& tx) {
      AddHistory(tx, {3, 3, 100}, entry);
      first_added.set_value();
      // The first change stays uncommitted here until the main thread sets release.
      release.get_future().wait();
    });
  });
  // Waiting here ensures container 100's entry is written, inside the open change, before the
  // second change begins.
  first_added.get_future().wait();
  std::atomic<bool> second_added{false};
  std::thread second([&] {
    ProjStore store(pool, 2, lock);
    store.Change([&](StoreTx& tx) { AddHistory(tx, {3, 3, 101}, entry); });
    second_added = true;
  });
  // Polls up to 500 times at 10 ms, giving the second change about five seconds.
  for (int i = 0; i < 500 && !second_added.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(second_added.load()) << "container 101's history waited for container 100's change";
  // Release must come after the check but before the joins, or first.join would wait forever.
  release.set_value();
  first.join();
  second.join();
  // The count is 2, one entry per container, because the seeded row belongs to project 5.
  db().SetSQL("select count(*) from tblTaskHistory where PrjNo=3");
  EXPECT_EQ(db().ReadInt64(), 2);
}

}  // namespace
}  // namespace ksl
