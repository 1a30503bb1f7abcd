// Every container change is whole or not at all: the test database is made
// to refuse one statement in the middle of an add, delete, move or rename (a
// trigger that raises an error), and afterwards every row of the tree and its
// side tables and every folder of the log store are as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/log_store.h"
#include "tree_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

class FaultTest : public test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    SeedSideRows(3, 3, 11, "Alpha\\Plan\\Draft\\", "0|10|11|");
    SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
    SeedLogFolder(3, 3, 11);
    SeedLogFolder(3, 3, 12);
    // The number files exist already: a failed change may spend a number
    // (they are high-water marks), but it adds no file.
    ASSERT_TRUE(SaveMaxNo(harness_->Layout().GroupDir(3), 31));
    ASSERT_TRUE(SaveMaxNo(harness_->Layout().GroupDir(7), 70));
  }
  void TearDown() override {
    DropTrigger();
    TreeTest::TearDown();
  }

  void RefuseNext(const std::string& event, const std::string& table) {
    Exec("create trigger ksl_fault before " + event + " on " + table +
         " for each row signal sqlstate '45000' set message_text='injected fault'");
  }
  void DropTrigger() { Exec("drop trigger if exists ksl_fault"); }
};

TEST_F(FaultTest, AFailureInTheMiddleLeavesRowsAndFoldersAsTheyWere) {
  const auto add = [this] {
    Add under_plan;
    under_plan.position = 1;  // at position 1: its sibling 11 moves up first
    under_plan.parent = 10;
    under_plan.order = 1;
    return AddTask(under_plan);
  };
  const auto remove = [this] {
    return Run(SUB_PRJ_DEL_TASK, [](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
      p.WriteInteger("TASKNO", 12);
    });
  };
  const auto move_away = [this] {
    Move move;
    move.target = {7, 7, 70};
    move.target_nos = "0|70|";
    move.containers = {10};
    return MovTask(move);
  };
  const auto move_within = [this] {
    Move move;
    move.target = {3, 3, 13};
    move.target_nos = "0|13|";
    move.containers = {11};
    return MovTask(move);
  };
  const auto rename = [this] { return Rename(11, "Sketch"); };

  struct Case {
    const char* what;
    std::function<HandlerOutcome()> request;
    const char* event;
    const char* table;
  };
  const std::vector<Case> cases = {
      {"add: making room among the siblings", add, "update", "tblTask"},
      {"add: the change-log row", add, "insert", "tblTaskChangeLog"},
      {"add: the history entry, last", add, "insert", "tblTaskHistory"},
      {"delete: the logs, first", remove, "delete", "tblTaskLog"},
      {"delete: the container row", remove, "delete", "tblTask"},
      {"delete: the deletion record", remove, "insert", "tblDeletedTaskLog"},
      {"delete: the history, near the end", remove, "delete", "tblTaskHistory"},
      {"move to another group: the rows", move_away, "update", "tblTask"},
      {"move to another group: the logs", move_away, "update", "tblTaskLog"},
      {"move to another group: the repository rows", move_away, "update", "tblRepoTaskPrefix"},
      {"move to another group: the history entries, last", move_away, "insert", "tblTaskHistory"},
      {"move within the project: the favourite links", move_within, "update", "tblFavouriteLink"},
      {"rename: the change-log rows below", rename, "update", "tblTaskChangeLog"},
      {"rename: the favourite links", rename, "update", "tblFavouriteLink"},
      {"rename: the history entry, last", rename, "insert", "tblTaskHistory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rows = Snapshot();
    const std::string files = Files();
    RefuseNext(c.event, c.table);
    const HandlerOutcome out = c.request();
    DropTrigger();
    EXPECT_EQ(out.Reply().Result, kResultFailed);
    EXPECT_NE(out.log.find("injected fault"), std::string::npos) << "failed elsewhere: " << out.log;
    EXPECT_EQ(Snapshot(), rows);
    EXPECT_EQ(Files(), files);
  }

  // Without the fault each of them goes through.
  EXPECT_EQ(add().Reply().Result, kResultOk);
  EXPECT_EQ(rename().Reply().Result, kResultOk);
  EXPECT_EQ(move_within().Reply().Result, kResultOk);
  EXPECT_EQ(remove().Reply().Result, kResultOk);
  EXPECT_EQ(move_away().Reply().Result, kResultOk);
  EXPECT_NE(Files().find("7/"), std::string::npos);
}

}  // namespace
}  // namespace ksl
