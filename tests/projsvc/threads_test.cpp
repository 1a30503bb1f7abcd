// Thread structure of a container's logs: moving a log with its replies up,
// down or under another log, and renumbering the threads by creation or by
// priority.
#include <gtest/gtest.h>

#include <string>

#include "log_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

class ThreadsTest : public test::LogTest {
 protected:
  // Thread A: 1, 2 (reply to 1), 3 (reply to 2); thread B: 4 (priority 5),
  // 5 (reply to 4); thread C: 6.
  void SetUp() override {
    LogTest::SetUp();
    if (HasFatalFailure()) return;
    Thread(at_, 3);
    NewLog b;
    b.priority = 5;
    ASSERT_EQ(Added(b), 4);
    b.ref_num = 2;
    b.ans_num = 1;
    b.step = 1;
    ASSERT_EQ(Added(b), 5);
    ASSERT_EQ(Added(NewLog()), 6);
    ASSERT_EQ(Places(at_), "1|1|0|0|1\n2|1|1|1|1\n3|1|2|2|1\n4|2|0|0|5\n5|2|1|1|5\n6|3|0|0|1\n");
  }

  HandlerOutcome Reorder(char type, int32_t moved, int32_t target, bool manifest = false) {
    return Run(SUB_PRJ_REORDER_LOG, [&](TStreamData& p) {
      p.WriteByte("Type", static_cast<uint8_t>(type));
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("TASKNO", 10);
      p.WriteBoolean("MANIFEST", manifest);
      p.WriteInteger("LOGNO1", moved);
      p.WriteInteger("LOGNO2", target);
    });
  }

  const ContainerRef at_{3, 3, 10};
};

TEST_F(ThreadsTest, AThreadStartMovedUnderAReplyBringsItsThreadAlong) {
  ASSERT_EQ(Reorder('R', 4, 2).Reply().Result, kResultOk);
  // 4 and 5 go under 2, one step deeper, with thread A's priority; 3 moves
  // down by the two of them.
  EXPECT_EQ(Places(at_), "1|1|0|0|1\n2|1|1|1|1\n3|1|4|2|1\n4|1|2|2|1\n5|1|3|3|1\n6|3|0|0|1\n");
  ListRequest q;
  q.mr = false;
  EXPECT_EQ(List(q).Numbers(), "6 1 2 4 5 3 ");
}

TEST_F(ThreadsTest, UpAndDownMakeAThreadBeforeOrAfterTheTargetsThread) {
  ASSERT_EQ(Reorder('U', 6, 1).Reply().Result, kResultOk);
  ListRequest q;
  q.mr = false;
  EXPECT_EQ(List(q).Numbers(), "4 5 6 1 2 3 ");
  ASSERT_EQ(Reorder('D', 2, 4).Reply().Result, kResultOk);
  // 2 and its reply 3 become a thread right after B, 2 at step 0.
  EXPECT_EQ(List(q).Numbers(), "4 5 2 3 6 1 ");
  EXPECT_EQ(Rows("select step from tblTaskLog where No in (2,3) order by No"), "0\n1\n");
}

TEST_F(ThreadsTest, ALogCannotGoIntoItsOwnRepliesAndMissingLogsAre215) {
  const std::string before = Places(at_);
  for (const char type : {'U', 'D', 'R'}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Reorder(type, 1, 3).Reply().Result, kResultFailed);
    EXPECT_EQ(Reorder(type, 2, 2).Reply().Result, kResultFailed);
  }
  EXPECT_EQ(Reorder('R', 1, 99).Reply().Result, kResultItemMissing);
  EXPECT_EQ(Reorder('X', 1, 4).Reply().Result, kResultFailed);
  EXPECT_EQ(Reorder('R', 1, 4, true).Reply().Result, kResultFailed) << "both logs are ordinary";
  EXPECT_EQ(Places(at_), before);
}

TEST_F(ThreadsTest, ThreadsRenumberByPriorityOrCreationAndHeadlessOnesSink) {
  Exec("update tblTaskLog set Priority=18 where ref_num=1");
  Exec("update tblTaskLog set Priority=0 where ref_num=2");
  Exec("update tblTaskLog set Priority=25 where ref_num=3");
  testdb::LogSeed headless(3, 10, 7);
  headless.ref_num = 9;
  headless.ans_num = 1;
  headless.step = 1;
  testdb::SeedLog(db(), headless);
  const auto reorder = [&](uint16_t type) {
    return Run(SUB_PRJ_REORDER_LOGS_BY_DATE, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("TASKNO", 10);
      p.WriteWord("ORDTYPE", type);
    });
  };
  ASSERT_EQ(reorder(4).Reply().Result, kResultOk);
  // Weights: 25 -> 53 first (thread 1), 0 -> 40, 18 -> 10 last (shown first).
  EXPECT_EQ(Rows("select No, ref_num from tblTaskLog order by No"), "1|3\n2|3\n3|3\n4|2\n5|2\n6|1\n7|0\n");

  Exec("update tblTaskLog set Cdate='2020-01-01' where No=6");
  Exec("update tblTaskLog set Cdate='2021-01-01' where No in (1,2,3)");
  Exec("update tblTaskLog set Cdate='2022-01-01' where No in (4,5)");
  ASSERT_EQ(reorder(3).Reply().Result, kResultOk);
  EXPECT_EQ(Rows("select No, ref_num from tblTaskLog where No<7 order by No"),
            "1|2\n2|2\n3|2\n4|3\n5|3\n6|1\n");
  // Other types keep the order the threads have.
  ASSERT_EQ(reorder(0).Reply().Result, kResultOk);
  EXPECT_EQ(Rows("select No, ref_num from tblTaskLog where No<7 order by No"),
            "1|2\n2|2\n3|2\n4|3\n5|3\n6|1\n");

  EXPECT_EQ(Run(SUB_PRJ_REORDER_LOGS_BY_DATE,
                [](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("TASKNO", 99);
                  p.WriteWord("ORDTYPE", 3);
                })
                .Reply()
                .Result,
            kResultItemMissing);
}

}  // namespace
}  // namespace ksl
