/*
 * Tests for per-user read marks, which record when a user last read a container or a log.
 * SetReadMark writes a mark and ReadReadMark reads one back. TUserReadDates loads one project's
 * container marks, or one container's log marks, and decides whether an item counts as read, given
 * the current time and the item's change time. The tests check that a mark is a single row that is
 * overwritten rather than duplicated, including under concurrent writers.
 */
#include "store/read_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/dbcontrol.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// One stored mark: UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType.
using Mark = std::tuple<int32_t, int32_t, int32_t, int32_t, DateTime, std::string>;

class ReadMarksTest : public testdb::DatabaseTest {
 protected:
  // Derives from DatabaseTest, not StoreTest, so it opens its own connection and clears
  // tblUserReadLog so that each test starts with no marks.
  void SetUp() override {
    testdb::DatabaseTest::SetUp();
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    db_->SetSQL("delete from tblUserReadLog");
    db_->ExecSQL();
  }

  std::vector<Mark> Marks() {
    db_->SetSQL(
        "select UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType from tblUserReadLog "
        "order by UserNo, PrjNo, TaskNo, ReadType, LogNo");
    std::vector<Mark> marks;
    db_->ForEachRow([&marks](const DbRow& row) {
      marks.emplace_back(row[0].AsInteger(), row[1].AsInteger(), row[2].AsInteger(), row[3].AsInteger(),
                         row[4].AsDateTime(), row[5].AsString());
    });
    return marks;
  }

  std::unique_ptr<TDBControl> db_;
};

const DateTime kFirst = DateTime::FromParts(2026, 2, 1, 8, 30, 0);
const DateTime kLater = DateTime::FromParts(2026, 2, 3, 17, 5, 9);

constexpr int32_t kUser = 7;
const ContainerRef kBox{5, 5, 17};
const ContainerRef kProject{5, 5, 0};

TEST_F(ReadMarksTest, ContainerAndLogMarksAreSeparate) {
  SetReadMark(*db_, kUser, kBox, kFirst);
  SetReadMark(*db_, kUser, LogRef{kBox, 41}, kLater);
  // A container mark is stored with LogNo 0 and type "T". A log mark carries its log number and
  // type "L".
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 17, 41, kLater, "L"}, {7, 5, 17, 0, kFirst, "T"}}));
  EXPECT_EQ(ReadReadMark(*db_, kUser, kBox), kFirst);
  EXPECT_EQ(ReadReadMark(*db_, kUser, LogRef{kBox, 41}), kLater);
  EXPECT_EQ(ReadReadMark(*db_, kUser, LogRef{kBox, 42}), std::nullopt);
  EXPECT_EQ(ReadReadMark(*db_, 8, kBox), std::nullopt) << "another user";
  EXPECT_EQ(ReadReadMark(*db_, kUser, ContainerRef{6, 6, 17}), std::nullopt) << "another project";
}

TEST_F(ReadMarksTest, AMarkIsOneRowThatFollowsTheItem) {
  SetReadMark(*db_, kUser, kProject, kFirst);  // the project's own mark (container 0)
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kFirst, "T"}}));

  SetReadMark(*db_, kUser, kProject, kLater);
  // A mark 400 ms after kLater reads back as kLater, because the stored time keeps whole seconds.
  SetReadMark(*db_, kUser, kProject, kLater.AddMillis(400));  // milliseconds are not kept
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kLater, "T"}})) << "updated, not added";

  // An earlier change time replaces a later mark: the mark follows the item.
  SetReadMark(*db_, kUser, kProject, kFirst);
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kFirst, "T"}}));
}

TEST_F(ReadMarksTest, ConcurrentWritersLeaveOneMark) {
  // Two requests of one user marking the same log at once used to leave two
  // rows; the key makes the second an update.
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([this, i] {
      TDBControl db(Db().Settings());
      db.Connect();
      // Each writer uses its own connection and 25 different times, (i * 25 + n) seconds after
      // kFirst, so 100 writes race on one key.
      for (int n = 0; n < 25; ++n)
        SetReadMark(db, kUser, LogRef{kBox, 41}, kFirst.AddMillis((i * 25 + n) * 1000));
    });
  }
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(Marks().size(), 1u);
  EXPECT_EQ(std::get<5>(Marks()[0]), "L");
}

}  // namespace
}  // namespace ksl

namespace ksl {
namespace {

// Uses StoreTest's shared db() rather than a connection of its own.
class UserReadDatesTest : public testdb::StoreTest {};

// With now at noon on 31 May, the unmarked cases fall on either side of the 30-day line: 31 days
// old counts as read, while 31 days less one hour does not.
TEST_F(UserReadDatesTest, AnItemIsReadWhenMarkedAtOrAfterItsChangeOrOlderThanThirtyDays) {
  const DateTime now = DateTime::FromParts(2024, 5, 31, 12, 0, 0);
  const DateTime changed = DateTime::FromParts(2024, 5, 30, 8, 0, 0);
  SetReadMark(db(), 7, ContainerRef{3, 3, 5}, changed);
  SetReadMark(db(), 7, ContainerRef{3, 3, 6}, changed.AddMillis(-1000));
  SetReadMark(db(), 7, ContainerRef{3, 3, 8}, changed.AddMillis(1000));
  SetReadMark(db(), 7, ContainerRef{3, 4, 9}, changed);  // another project
  SetReadMark(db(), 8, ContainerRef{3, 3, 7}, changed);  // another user
  SetReadMark(db(), 7, LogRef{{3, 3, 7}, 1}, changed);   // a log mark
  TUserReadDates marks;
  // Loads user 7's container marks for project {3, 3}. The count is 3 (containers 5, 6 and 8); the
  // other project, the other user and the log mark are left out.
  marks.LoadContainerMarks(db(), {3, 3, 0}, 7);
  EXPECT_EQ(marks.Count(), 3u);
  struct Case {
    const char* what;
    int32_t number;
    DateTime change;
    bool read;
  };
  const Case cases[] = {
      {"marked at the change", 5, changed, true},
      {"marked a second before it", 6, changed, false},
      {"marked after it", 8, changed, true},
      {"no mark", 7, changed, false},
      {"no mark, 31 days old", 7, now.AddDays(-31), true},
      {"no mark, 30 days and 23 hours old", 7, now.AddDays(-31).AddMillis(3600 * 1000), false},
      {"no date at all", 7, DateTime(), true},
  };
  // Container 6 was marked one second before its change, so it is unread. Container 8 was marked
  // one second after, so it is read.
  for (const Case& c : cases) EXPECT_EQ(marks.IsRead(c.number, now, c.change), c.read) << c.what;

  TUserReadDates logs;
  // Loads the log marks of container 7 only; log 1 has a mark at the change time and log 2 has
  // none.
  logs.LoadLogMarks(db(), {3, 3, 7}, 7);
  EXPECT_TRUE(logs.IsRead(1, now, changed));
  EXPECT_FALSE(logs.IsRead(2, now, changed));
}

}  // namespace
}  // namespace ksl
