// Container addresses, log stamps and container numbers against the real
// database: what every container request builds on.
#include "store/containers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "records/task.h"
#include "store/group_locks.h"
#include "store/log_store.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using testdb::ContainerSeed;
using testdb::ProjectSeed;

// Group 3 holds main project 3 ("Alpha") and sub-project 5 ("Beta"):
//   Alpha/ 10 "Plan"/ 11 "Draft"/ 12 "Notes"
//   Beta/  31 "Top"
class ContainersTest : public testdb::StoreTest {
 protected:
  // Projects 3 and 5 are owned by 7 and 8; only Draft (11) has a container owner, 9, as group
  // owner.
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    testdb::SeedProject(db(), ProjectSeed(3, 3, "Alpha").Owner(7, "ann"));
    testdb::SeedProject(db(), ProjectSeed(5, 3, "Beta").Owner(8, "ben"));
    testdb::SeedContainer(db(), ContainerSeed(3, 10, 0, "Plan"));
    testdb::SeedContainer(db(), ContainerSeed(3, 11, 10, "Draft").Owner(9, true));
    testdb::SeedContainer(db(), ContainerSeed(3, 12, 11, "Notes"));
    testdb::SeedContainer(db(), ContainerSeed(5, 31, 0, "Top"));
  }

  void Exec(const std::string& sql) {
    db().SetSQL(sql);
    db().ExecSQL();
  }
};

// A ref is group, project and container; an address is the names from the project down, each
// ending in a backslash, and the numbers, starting with the project's 0 and each ending in a bar.
TEST_F(ContainersTest, AddressesComeFromTheAncestorsNamedInTheRow) {
  TTaskAddrProc proc;
  const auto deep = proc.Address(db(), {3, 3, 12});
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->name, "Notes");
  EXPECT_EQ(deep->address, "Alpha\\Plan\\Draft\\Notes\\");
  EXPECT_EQ(deep->addr_nos, "0|10|11|12|");
  EXPECT_EQ(deep->parent, 11);
  EXPECT_EQ(deep->parent_address, "Alpha\\Plan\\Draft\\");
  EXPECT_EQ(deep->parent_nos, "0|10|11|");

  const auto draft = proc.Address(db(), {3, 3, 11});
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->owner_no, 9);
  EXPECT_TRUE(draft->group_owner);

  // Container 0 is the project itself: only its name, the numbers "0|", and the project row's
  // owner 7.
  const auto project = proc.Address(db(), {3, 3, 0});
  ASSERT_TRUE(project);
  EXPECT_EQ(project->address, "Alpha\\");
  EXPECT_EQ(project->addr_nos, "0|");
  EXPECT_EQ(project->owner_no, 7);

  // The same number in another project of the group is another container.
  EXPECT_FALSE(proc.Address(db(), {3, 5, 12}));
  // 31 belongs to project 5, so its address starts at Beta even though the group is 3.
  EXPECT_EQ(proc.Address(db(), {3, 5, 31})->address, "Beta\\Top\\");
  EXPECT_FALSE(proc.Address(db(), {3, 3, 99}));
  EXPECT_FALSE(proc.Address(db(), {9, 9, 0})) << "a project without a row";

  // An ancestor that vanished ends the walk up; the part below stays.
  Exec("delete from tblTask where PrjNo=3 and No=10");
  // With 10 gone the walk up from 12 stops at 11, whose parent no longer has a row; the project's
  // name and 0 are still put in front, so Plan and 10 alone drop out.
  EXPECT_EQ(proc.Address(db(), {3, 3, 12})->address, "Alpha\\Draft\\Notes\\");
  EXPECT_EQ(proc.Address(db(), {3, 3, 12})->addr_nos, "0|11|12|");
}

TEST_F(ContainersTest, ChangeAddressFillsTheRecordOrEmptiesItsPaths) {
  TTaskAddrProc proc;
  TTaskChangeLogData record;
  record.PrjNo = 3;
  record.TaskNo = 11;
  // ChangeAddress reads the container named by PrjNo and TaskNo and fills the name, address,
  // numbers and owner into the record.
  ASSERT_TRUE(proc.ChangeAddress(db(), record));
  EXPECT_EQ(record.TaskName, "Draft");
  EXPECT_EQ(record.Address, "Alpha\\Plan\\Draft\\");
  EXPECT_EQ(record.AddrNos, "0|10|11|");
  EXPECT_EQ(record.OwnerNo, 9);
  EXPECT_TRUE(record.IsGroupOwner);

  // For a container with no row it answers false and leaves Address and AddrNos empty, which is
  // how a missing container shows in the record.
  record.TaskNo = 77;
  EXPECT_FALSE(proc.ChangeAddress(db(), record));
  EXPECT_EQ(record.Address, "");
  EXPECT_EQ(record.AddrNos, "") << "empty numbers: the container is missing";
}

TEST_F(ContainersTest, CheckTaskAddressWantsTheParentsCurrentPath) {
  struct Case {
    int32_t parent;
    std::string path;
    bool ok;
  };
  // Parent 0 takes any path; any other parent needs the path to equal its numbers as they stand
  // now, e.g. 11 needs exactly "0|10|11|".
  for (const Case& c : std::vector<Case>{{0, "anything", true},
                                         {10, "0|10|", true},
                                         {11, "0|10|11|", true},
                                         {11, "0|11|", false},  // not under 10 any more
                                         {11, "0|10|", false},  // does not end in the parent
                                         {12, "0|10|11|12|", true},
                                         {31, "0|31|", false},     // 31 is in project 5
                                         {99, "0|99|", false}}) {  // no such parent
    EXPECT_EQ(TTaskAddrProc::CheckTaskAddress(db(), {3, 3, c.parent}, c.path), c.ok)
        << c.parent << " " << c.path;
  }
}

// A numbers path must start with "0|", give each number a closing bar and keep each number a
// non-negative int32; the leading 0 is dropped, so "0|" gives no numbers. 99999999999 is refused
// as being above 2147483647.
TEST_F(ContainersTest, NumbersPathsParseOrAreRefused) {
  EXPECT_EQ(ParseNumbersPath("0|"), std::vector<int32_t>{});
  EXPECT_EQ(ParseNumbersPath("0|3|9|"), (std::vector<int32_t>{3, 9}));
  for (const char* bad : {"", "3|", "0|3", "0||", "0|-3|", "0|3|x|", "0|99999999999|", "1|3|"}) {
    EXPECT_FALSE(ParseNumbersPath(bad)) << bad;
  }
}

// RecountLogs writes a container's log count and date, 2 logs for 11; container 0 writes them to
// the project row. UpdateLogDate sets only the date, so 12 keeps its count 0.
TEST_F(ContainersTest, StampsGoToTheContainerOrTheProject) {
  const DateTime when = DateTime::FromParts(2026, 5, 1, 12, 0, 0);
  testdb::SeedLog(db(), testdb::LogSeed(3, 11, 1));
  testdb::SeedLog(db(), testdb::LogSeed(3, 11, 2));
  testdb::SeedLog(db(), testdb::LogSeed(3, 0, 1));
  EXPECT_EQ(RecountLogs(db(), {3, 3, 11}, when), 2);
  EXPECT_EQ(RecountLogs(db(), {3, 3, 0}, when.AddMillis(1000)), 1);
  UpdateLogDate(db(), {3, 3, 12}, when.AddMillis(2000));

  // Ordered by No, the rows are 10, 11 and 12.
  db().SetSQL("select No, LogDate, LogCount from tblTask where PrjNo=3 order by No");
  std::vector<std::tuple<int32_t, DateTime, int32_t>> rows;
  db().ForEachRow(
      [&](const DbRow& r) { rows.emplace_back(r[0].AsInteger(), r[1].AsDateTime(), r[2].AsInteger()); });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], std::make_tuple(11, when, 2));
  EXPECT_EQ(rows[2], std::make_tuple(12, when.AddMillis(2000), 0));
  db().SetSQL("select LogDate, LogCount from tblProject where No=3");
  db().ReadFirstRow([&](const DbRow& r) {
    EXPECT_EQ(r[0].AsDateTime(), when.AddMillis(1000));
    EXPECT_EQ(r[1].AsInteger(), 1);
  });
  // Project 5 belongs to group 3; project 6 has no row, so there is no group.
  EXPECT_EQ(ReadProjectGroup(db(), 5), 3);
  EXPECT_EQ(ReadProjectGroup(db(), 6), std::nullopt);
}

// Adds a pool and a log store layout built from one config; the layout's group folders hold the
// number file that KeepRemovedNo writes and ReadMaxNo reads.
class ContainerNumbersTest : public ContainersTest {
 protected:
  void SetUp() override {
    ContainersTest::SetUp();
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    layout_ = std::make_unique<LogStoreLayout>(LogStoreRoot(*config_));
    pool_ = std::make_unique<TDBPool>(*config_);
  }

  // Each call is one committed change with no row inserted, so only the group row's highest number
  // moves.
  int32_t Allocate(int32_t group) {
    ProjStore store(*pool_, 1, lock_);
    return store.Change([&](StoreTx& tx) { return AllocateContainerNo(tx, *layout_, group); });
  }

  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<LogStoreLayout> layout_;
  std::unique_ptr<TDBPool> pool_;
  GroupLocks lock_;
};

// The next number is one above the highest of the group's rows (sub-projects included), the number
// file and LastTaskNo: 31 gives 32, file 57 gives 58, row 80 gives 81, LastTaskNo 90 gives 91.
TEST_F(ContainerNumbersTest, ANumberIsAboveEveryRowAndEveryNumberKept) {
  // The sub-project's 31 is the highest in the group.
  EXPECT_EQ(Allocate(3), 32);
  // -1 is read when the group's folder has no number kept.
  EXPECT_EQ(ReadMaxNo(layout_->GroupDir(3)), -1) << "an allocation writes nothing";
  // The number file keeps the numbers of containers that are gone.
  KeepRemovedNo(*layout_, {3, 3, 57});
  EXPECT_EQ(Allocate(3), 58);
  KeepRemovedNo(*layout_, {3, 5, 40});
  EXPECT_EQ(ReadMaxNo(layout_->GroupDir(3)), 57) << "a lower number leaves the file as it is";
  // Rows above the file win.
  testdb::SeedContainer(db(), ContainerSeed(5, 80, 0, "Late"));
  EXPECT_EQ(Allocate(3), 81);
  // So does the highest number the group issued, whatever server issued it.
  db().SetSQL("update tblProject set LastTaskNo=90 where No=3");
  db().ExecSQL();
  EXPECT_EQ(Allocate(3), 91);
  // Group 99 has no project row to write, and the change fails with a DbError.
  EXPECT_THROW(Allocate(99), DbError) << "a group without a project row";
}

TEST_F(ContainerNumbersTest, AnAllocationWritesTheGroupRowNotOnlyLocksIt) {
  // On a database cluster a row lock holds on its own node only; what makes
  // two nodes' allocations in one group conflict at commit is that both
  // wrote the group's row. A reader of uncommitted rows sees the write.
  TDBControl reader(Db().Settings());
  reader.Connect();
  reader.SetSQL("set session transaction isolation level read uncommitted");
  reader.ExecSQL();
  ProjStore store(*pool_, 1, lock_);
  // The change throws after allocating, so it rolls back and LastTaskNo returns to the seeded 0.
  EXPECT_THROW(store.Change([&](StoreTx& tx) {
    const int32_t no = AllocateContainerNo(tx, *layout_, 3);
    reader.SetSQL("select LastTaskNo from tblProject where No=3");
    EXPECT_EQ(reader.ReadInt64(), no) << "the uncommitted allocation";
    throw std::runtime_error("the insert failed");
  }),
               std::runtime_error);
  reader.SetSQL("select LastTaskNo from tblProject where No=3");
  EXPECT_EQ(reader.ReadInt64(), 0) << "gone with the change";
}

// A rolled-back allocation leaves no row, no file entry and LastTaskNo as before, so the same 32
// comes again.
TEST_F(ContainerNumbersTest, ANumberNoRowEverHadMayComeAgain) {
  ProjStore store(*pool_, 1, lock_);
  EXPECT_THROW(store.Change([&](StoreTx& tx) {
    AllocateContainerNo(tx, *layout_, 3);
    throw std::runtime_error("the insert failed");
  }),
               std::runtime_error);
  EXPECT_EQ(Allocate(3), 32) << "nothing ever carried 32";
}

// 32 allocations in one group from two processes, four threads each, every
// one inserting its row in the same change: no number twice.
TEST_F(ContainerNumbersTest, ConcurrentAllocationsFromTwoProcessesNeverCollide) {
  // Each process builds its own pool and group locks, so between the two processes only the
  // database keeps numbers apart; threads use sessions 1 to 4.
  const auto allocate_many = [&](int per_thread) {
    std::vector<int32_t> numbers;
    std::mutex numbers_lock;
    std::vector<std::thread> threads;
    TDBPool pool(*config_);
    GroupLocks lock;  // each process has its own group locks
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ProjStore store(pool, t + 1, lock);
        for (int i = 0; i < per_thread; ++i) {
          const int32_t no = store.Change([&](StoreTx& tx) {
            const int32_t n = AllocateContainerNo(tx, *layout_, 3);
            testdb::SeedContainer(tx.Db(), ContainerSeed(3, n, 0, "c" + std::to_string(n)));
            return n;
          });
          std::scoped_lock guard(numbers_lock);
          numbers.push_back(no);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return numbers;
  };

  // The child sends its numbers as raw int32 bytes down the pipe; the parent closes its write end
  // before reading so that the read loop ends when the child exits.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    int status = 0;
    try {
      const std::vector<int32_t> numbers = allocate_many(4);
      // A short write ends the child with status 2, an exception with 1; _exit skips the child's
      // copy of the test's teardown.
      const ssize_t bytes = static_cast<ssize_t>(numbers.size() * sizeof(int32_t));
      if (::write(pipe_fds[1], numbers.data(), numbers.size() * sizeof(int32_t)) != bytes) status = 2;
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  // The parent's 16 allocations run while the child's 16 do.
  std::vector<int32_t> all = allocate_many(4);
  int32_t n = 0;
  while (::read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) all.push_back(n);
  ::close(pipe_fds[0]);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process failed";

  // 2 processes, 4 threads each and 4 per thread make 32; sorted, with no pair equal, from 32 up
  // to 63, they are exactly 32 to 63 with no gap.
  ASSERT_EQ(all.size(), 32u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number was given twice";
  EXPECT_EQ(all.front(), 32);
  EXPECT_EQ(all.back(), 63);
}

}  // namespace
}  // namespace ksl
