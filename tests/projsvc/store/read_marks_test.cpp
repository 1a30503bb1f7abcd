/*
 * Tests SetReadMark and ReadReadMark against the tblUserReadLog table. Each test starts from an
 * emptied table, writes marks through the functions under test, then checks both the raw rows (via
 * Marks) and the lookups. A container mark is stored with ReadType "T" and LogNo 0; a log mark is
 * stored with ReadType "L" and its log number. Writing again for the same user and item updates
 * that one row, even when several connections write at once.
 */
#include "projsvc/store/read_marks.h"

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
  void SetUp() override {
    testdb::DatabaseTest::SetUp();
    // Each test gets its own connection, built from the shared test database's settings.
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    // Emptying the table first means every expectation below sees only the marks its own test
    // wrote.
    db_->SetSQL("delete from tblUserReadLog");
    db_->ExecSQL();
  }

  // Returns every stored row. The order puts ReadType before LogNo, so a container's "L" row for
  // log 41 comes before its "T" row with LogNo 0, as the first test expects.
  std::vector<Mark> Marks() {
    db_->SetSQL(
        "select UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType from tblUserReadLog "
        "order by UserNo, PrjNo, TaskNo, ReadType, LogNo");
    db_->Open();
    std::vector<Mark> marks;
    for (; !db_->Eof(); db_->Next()) {
      marks.emplace_back(db_->Field(0).AsInteger(), db_->Field(1).AsInteger(), db_->Field(2).AsInteger(),
                         db_->Field(3).AsInteger(), db_->Field(4).AsDateTime(), db_->Field(5).AsString());
    }
    db_->Close();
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
  // kBox gives PrjNo 5 and TaskNo 17. The log mark and the container mark on the same container
  // are two rows, each with its own time.
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 17, 41, kLater, "L"}, {7, 5, 17, 0, kFirst, "T"}}));
  EXPECT_EQ(ReadReadMark(*db_, kUser, kBox), kFirst);
  EXPECT_EQ(ReadReadMark(*db_, kUser, LogRef{kBox, 41}), kLater);
  // A neighbouring log number of the same container has no mark of its own.
  EXPECT_EQ(ReadReadMark(*db_, kUser, LogRef{kBox, 42}), std::nullopt);
  EXPECT_EQ(ReadReadMark(*db_, 8, kBox), std::nullopt) << "another user";
  // The lookup is keyed on user, project, container and log together, so changing any of them
  // finds nothing.
  EXPECT_EQ(ReadReadMark(*db_, kUser, ContainerRef{6, 6, 17}), std::nullopt) << "another project";
}

TEST_F(ReadMarksTest, AMarkIsOneRowThatFollowsTheItem) {
  // A ContainerRef with container 0 stores TaskNo 0, so a project's own mark is a "T" row with
  // TaskNo 0 and LogNo 0.
  SetReadMark(*db_, kUser, kProject, kFirst);  // the project's own mark (container 0)
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kFirst, "T"}}));

  SetReadMark(*db_, kUser, kProject, kLater);
  SetReadMark(*db_, kUser, kProject, kLater.AddMillis(400));  // milliseconds are not kept
  // Writing kLater and then kLater plus 400 ms still leaves kLater. The stored time is cut to
  // whole seconds, and the second write lands on the same row.
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kLater, "T"}})) << "updated, not added";

  // An earlier change time replaces a later mark: the mark follows the item.
  SetReadMark(*db_, kUser, kProject, kFirst);
  // The last write wins even when it is earlier, so the mark is not a maximum.
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kFirst, "T"}}));
}

TEST_F(ReadMarksTest, ConcurrentWritersLeaveOneMark) {
  // Two requests of one user marking the same log at once used to leave two
  // rows; the key makes the second an update.
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    // Each thread opens its own connection, so the writes race at the database rather than through
    // one shared TDBControl.
    writers.emplace_back([this, i] {
      TDBControl db(Db().Settings());
      db.Connect();
      // Thread i writes times offset by (i*25+n) seconds. Over 4 threads × 25 writes, that gives
      // 100 distinct times from 0 to 99 seconds, all aimed at the one log mark.
      for (int n = 0; n < 25; ++n)
        SetReadMark(db, kUser, LogRef{kBox, 41}, kFirst.AddMillis((i * 25 + n) * 1000));
    });
  }
  for (auto& writer : writers) writer.join();
  // However the hundred writes interleave, exactly one row must remain.
  ASSERT_EQ(Marks().size(), 1u);
  EXPECT_EQ(std::get<5>(Marks()[0]), "L");
}

}  // namespace
}  // namespace ksl
