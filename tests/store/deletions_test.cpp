#include "store/deletions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/streamdata.h"
#include "support/testdb.h"

namespace ksl {
namespace {

constexpr char kDeletedContainer = 'T';
constexpr char kDeletedLog = 'L';

class DeletionsTest : public testdb::DatabaseTest {
 protected:
  void SetUp() override {
    testdb::DatabaseTest::SetUp();
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    db_->SetSQL("delete from tblDeletedTaskLog");
    db_->ExecSQL();
  }

  // A deletion record with a chosen date, as RecordDeletion would write it
  // at that moment.
  void AddRecord(int32_t project, int32_t parent, int32_t container, int32_t log, char type, DateTime date) {
    db_->SetSQL(
        "insert into tblDeletedTaskLog (PrjNo,PNo,TaskNo,LogNo,DelDate,DelType) "
        "values (:P,:M,:T,:L,:D,:K)");
    db_->SetParam("P", project);
    db_->SetParam("M", parent);
    db_->SetParam("T", container);
    db_->SetParam("L", log);
    db_->SetParam("D", date);
    db_->SetParam("K", std::string(1, type));
    db_->ExecSQL();
  }

  DeletedList List(const DeletionScope& scope, DateTime since) { return DeletedSince(*db_, scope, since); }

  int64_t CountRecords() {
    db_->SetSQL("select count(*) from tblDeletedTaskLog");
    return db_->ReadInt64().value_or(-1);
  }

  std::unique_ptr<TDBControl> db_;
};

const DateTime kBase = DateTime::FromParts(2026, 3, 14, 9, 0, 0);

TEST_F(DeletionsTest, SinceZeroAnswersNowWithoutRecords) {
  AddRecord(5, 3, 17, 0, kDeletedContainer, kBase);
  for (const DeletionScope& scope : {DeletionScope::Containers(3), DeletionScope::Logs({3, 5, 17})}) {
    const DateTime before = DateTime::Now();
    const DeletedList list = List(scope, DateTime());
    EXPECT_GE(list.del_date.Millis(), before.Millis());
    EXPECT_LE(list.del_date.Millis(), DateTime::Now().Millis());
    EXPECT_TRUE(list.numbers.empty());
  }
}

// Twelve deletions, the last three in one second: the page of ten ends inside
// that second, and the rest of the second comes along.
TEST_F(DeletionsTest, PageEndingInsideOneSecondTakesTheWholeSecond) {
  for (const char kind : {kDeletedContainer, kDeletedLog}) {
    SCOPED_TRACE(std::string("kind ") + kind);
    SetUp();
    const DateTime tie = kBase.AddMillis(10'000);
    for (int32_t n = 1; n <= 12; ++n) {
      const DateTime date = n <= 9 ? kBase.AddMillis(n * 1000) : tie;
      if (kind == kDeletedContainer) {
        AddRecord(5, 3, 100 + n, 0, kDeletedContainer, date);
      } else {
        AddRecord(5, 3, 17, 100 + n, kDeletedLog, date);
      }
    }
    const DeletionScope scope =
        kind == kDeletedContainer ? DeletionScope::Containers(3) : DeletionScope::Logs({3, 5, 17});

    const DeletedList first = List(scope, kBase);
    EXPECT_EQ(first.del_date, tie);
    ASSERT_EQ(first.numbers.size(), 12u);
    // Newest first: the three of the last second (in any order), then 109 .. 101.
    EXPECT_EQ(std::set<int32_t>(first.numbers.begin(), first.numbers.begin() + 3),
              (std::set<int32_t>{110, 111, 112}));
    EXPECT_EQ(std::vector<int32_t>(first.numbers.begin() + 3, first.numbers.end()),
              (std::vector<int32_t>{109, 108, 107, 106, 105, 104, 103, 102, 101}));

    const DeletedList next = List(scope, first.del_date);
    EXPECT_EQ(next.del_date, tie);
    EXPECT_TRUE(next.numbers.empty());
  }
}

TEST_F(DeletionsTest, PagesFollowEachOtherWithoutLossOrRepeat) {
  // Seconds 1-11 hold one deletion each, second 12 holds twelve (more than a
  // page), seconds 13-15 one each.
  std::vector<int32_t> expected;
  int32_t number = 200;
  for (int second = 1; second <= 15; ++second) {
    const int in_second = second == 12 ? 12 : 1;
    for (int k = 0; k < in_second; ++k) {
      AddRecord(5, 3, ++number, 0, kDeletedContainer, kBase.AddMillis(second * 1000));
      expected.push_back(number);
    }
  }
  std::vector<int32_t> seen;
  std::vector<size_t> page_sizes;
  DateTime since = kBase;
  for (int page = 0; page < 10; ++page) {
    const DeletedList list = List(DeletionScope::Containers(3), since);
    page_sizes.push_back(list.numbers.size());
    seen.insert(seen.end(), list.numbers.begin(), list.numbers.end());
    since = list.del_date;
    if (list.numbers.size() < 10) break;  // the client stops after a page that was not full
  }
  // Seconds 1-10; then second 11 and all twelve of second 12; then 13-15.
  EXPECT_EQ(page_sizes, (std::vector<size_t>{10, 13, 3}));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
}

TEST_F(DeletionsTest, ListsKeepToTheirScope) {
  AddRecord(5, 3, 17, 0, kDeletedContainer, kBase.AddMillis(1000));  // in group 3
  AddRecord(6, 3, 18, 0, kDeletedContainer, kBase.AddMillis(2000));  // another project of group 3
  AddRecord(8, 8, 19, 0, kDeletedContainer, kBase.AddMillis(3000));  // group 8
  AddRecord(5, 3, 17, 41, kDeletedLog, kBase.AddMillis(4000));       // a log, not a container
  AddRecord(5, 3, 17, 42, kDeletedLog, kBase.AddMillis(5000));
  AddRecord(5, 3, 20, 43, kDeletedLog, kBase.AddMillis(6000));  // another container
  AddRecord(6, 3, 17, 44, kDeletedLog, kBase.AddMillis(7000));  // another project
  AddRecord(5, 3, 17, 40, kDeletedLog, kBase);                  // not after since

  const DeletedList containers = List(DeletionScope::Containers(3), kBase);
  EXPECT_EQ(containers.numbers, (std::vector<int32_t>{18, 17}));
  EXPECT_EQ(containers.del_date, kBase.AddMillis(2000));

  const DeletedList logs = List(DeletionScope::Logs({3, 5, 17}), kBase);
  EXPECT_EQ(logs.numbers, (std::vector<int32_t>{42, 41}));
  EXPECT_EQ(logs.del_date, kBase.AddMillis(5000));

  const DeletedList none = List(DeletionScope::Logs({3, 5, 99}), kBase);
  EXPECT_TRUE(none.numbers.empty());
  EXPECT_EQ(none.del_date, kBase) << "an empty page keeps the date it was asked with";
}

TEST_F(DeletionsTest, RecordAndClearKeepOneRecordPerItem) {
  const DateTime before = DateTime::Now().AddMillis(-2000);
  RecordDeletion(*db_, LogRef{{3, 5, 17}, 41});
  RecordDeletion(*db_, LogRef{{3, 5, 17}, 42});
  RecordDeletion(*db_, LogRef{{3, 5, 18}, 43});
  RecordDeletion(*db_, LogRef{{3, 5, 18}, 44});
  RecordDeletion(*db_, ContainerRef{3, 5, 18});  // replaces its logs' records
  RecordDeletion(*db_, ContainerRef{3, 6, 19});
  RecordDeletion(*db_, ContainerRef{3, 6, 20});
  EXPECT_EQ(CountRecords(), 5);

  const DeletedList logs = List(DeletionScope::Logs({3, 5, 17}), before);
  EXPECT_EQ(std::set<int32_t>(logs.numbers.begin(), logs.numbers.end()), (std::set<int32_t>{41, 42}))
      << "now() stamps the records";

  // Deleting the same log again replaces its record instead of adding one.
  RecordDeletion(*db_, LogRef{{3, 5, 17}, 41});
  EXPECT_EQ(CountRecords(), 5);
  EXPECT_EQ(ClearLogDeletions(*db_, LogRef{{3, 5, 17}, 41}), 1);
  EXPECT_EQ(ClearContainerDeletions(*db_, ContainerRef{3, 6, 19}), 1);
  EXPECT_EQ(CountRecords(), 3);
  // A project's records go together, no other project's.
  EXPECT_EQ(ClearProjectDeletions(*db_, 5), 2);
  EXPECT_EQ(CountRecords(), 1);
  EXPECT_EQ(List(DeletionScope::Containers(3), before).numbers, std::vector<int32_t>{20});
}

}  // namespace
}  // namespace ksl
