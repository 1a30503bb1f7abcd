// Locking the subtrees of a move: from one read of the project's tree, only
// the rows of the subtrees (and the ranges of their children) are locked; a
// tree that changed between the read and the locks makes the change run
// again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "store/containers.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class SubtreesTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    // 10 / 11 / 12 and 13 / 14 move; 20 / 21 stay.
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 10, "Draft"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 12, 11, "Notes"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 13, 0, "Other"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 14, 13, "Leaf"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 20, 0, "Stay"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 21, 20, "Below"));
    other_ = std::make_unique<TDBControl>(Db().Settings());
    other_->Connect();
    other_->SetSQL("set session innodb_lock_wait_timeout=1");
    other_->ExecSQL();
  }

  // Whether another connection can change the row now (false: it waited
  // for a lock until it gave up).
  bool OtherCanWrite(const std::string& sql) {
    try {
      DbTransaction transaction(*other_);
      other_->SetSQL(sql);
      other_->ExecSQL();
      transaction.Commit();
      return true;
    } catch (const DbError& e) {
      if (!IsLockConflict(e)) throw;
      return false;
    }
  }

  static std::vector<int32_t> Numbers(const std::vector<TreeRow>& rows) {
    std::vector<int32_t> numbers;
    for (const TreeRow& row : rows) numbers.push_back(row.no);
    return numbers;
  }

  std::unique_ptr<TDBControl> other_;
};

TEST_F(SubtreesTest, LocksOnlyTheRowsOfTheSubtrees) {
  DbTransaction transaction(db());
  StoreTx tx(db());
  const std::vector<std::vector<TreeRow>> subtrees = LockSubtrees(tx, {3, 3, 0}, {10, 13, 99});
  ASSERT_EQ(subtrees.size(), 3U);
  EXPECT_EQ(Numbers(subtrees[0]), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(subtrees[0][2].name, "Notes");
  EXPECT_EQ(subtrees[0][2].parent_nos, "0|10|11|");
  EXPECT_EQ(Numbers(subtrees[1]), (std::vector<int32_t>{13, 14}));
  EXPECT_TRUE(subtrees[2].empty()) << "no row";

  EXPECT_TRUE(OtherCanWrite("update tblTask set Color=1 where PrjNo=3 and No=20"))
      << "the rest of the project stays writable";
  EXPECT_FALSE(OtherCanWrite("update tblTask set Color=1 where PrjNo=3 and No=12"));
  EXPECT_FALSE(
      OtherCanWrite("insert into tblTask (PrjNo, No, Name, TreeParent, TreeParentNos) "
                    "values (3, 15, 'New', 14, '0|13|14|')"))
      << "nothing is added below a locked leaf";
}

TEST_F(SubtreesTest, ATreeChangedBetweenTheReadAndTheLocksIsAConflict) {
  DbTransaction transaction(db());
  StoreTx tx(db());
  db().SetSQL("select count(*) from tblTask where PrjNo=3");  // the transaction's view of the tree
  ASSERT_EQ(db().ReadInt64(), 7);
  ASSERT_TRUE(
      OtherCanWrite("insert into tblTask (PrjNo, No, Name, TreeParent, TreeParentNos) "
                    "values (3, 15, 'New', 14, '0|13|14|')"));
  try {
    LockSubtrees(tx, {3, 3, 0}, {13});
    FAIL() << "a container added below 14 after the view was taken";
  } catch (const DbError& e) {
    EXPECT_TRUE(IsLockConflict(e)) << e.what();
  }
}

}  // namespace
}  // namespace ksl
