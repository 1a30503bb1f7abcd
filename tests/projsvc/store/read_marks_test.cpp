#include "projsvc/store/read_marks.h"

#include <gtest/gtest.h>

#include <string>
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
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    db_->SetSQL("delete from tblUserReadLog");
    db_->ExecSQL();
  }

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

TEST_F(ReadMarksTest, ContainerAndLogMarksAreSeparate) {
  SetReadMark(*db_, 7, 5, kFirst, -1, 17);  // user 7's mark of container 17
  SetReadMark(*db_, 7, 5, kLater, 41, 17);  // and of its log 41
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 17, 41, kLater, "L"}, {7, 5, 17, 0, kFirst, "T"}}));
  EXPECT_EQ(ReadReadMark(*db_, 5, 7, -1, 17), kFirst);
  EXPECT_EQ(ReadReadMark(*db_, 5, 7, 41, 17), kLater);
  EXPECT_EQ(ReadReadMark(*db_, 5, 7, 42, 17), std::nullopt);
  EXPECT_EQ(ReadReadMark(*db_, 5, 8, -1, 17), std::nullopt) << "another user";
  EXPECT_EQ(ReadReadMark(*db_, 6, 7, -1, 17), std::nullopt) << "another project";
}

TEST_F(ReadMarksTest, SetReadMarkInsertsUpdatesOrLeavesAlone) {
  SetReadMark(*db_, 7, 5, kFirst, -1, 0);  // the project's own mark (container 0)
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kFirst, "T"}}));

  SetReadMark(*db_, 7, 5, kLater, -1, 0);
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kLater, "T"}})) << "updated, not added";

  // The same moment with milliseconds the database cannot keep is no change.
  SetReadMark(*db_, 7, 5, kLater.AddMillis(400), -1, 0);
  SetReadMark(*db_, 7, 5, kLater, -1, 0);
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kLater, "T"}}));

  // An earlier change time replaces a later mark: the mark follows the item.
  SetReadMark(*db_, 7, 5, kFirst, -1, 0);
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 0, 0, kFirst, "T"}}));
}

TEST_F(ReadMarksTest, UpdateTouchesOnlyTheAddressedMark) {
  InsertReadMark(*db_, 5, 7, kFirst, 41, 17);
  InsertReadMark(*db_, 5, 7, kFirst, 42, 17);
  InsertReadMark(*db_, 5, 8, kFirst, 41, 17);
  InsertReadMark(*db_, 5, 7, kFirst, -1, 17);
  UpdateReadMark(*db_, 5, 7, kLater, 41, 17);
  EXPECT_EQ(Marks(), (std::vector<Mark>{{7, 5, 17, 41, kLater, "L"},
                                        {7, 5, 17, 42, kFirst, "L"},
                                        {7, 5, 17, 0, kFirst, "T"},
                                        {8, 5, 17, 41, kFirst, "L"}}));
  UpdateReadMark(*db_, 5, 7, kLater, -1, 17);
  EXPECT_EQ(std::get<4>(Marks()[2]), kLater);
  EXPECT_EQ(std::get<4>(Marks()[1]), kFirst) << "a container mark update leaves the log marks";
}

}  // namespace
}  // namespace ksl
