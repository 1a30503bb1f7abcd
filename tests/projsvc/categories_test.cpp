// Categories and read marks through the handler harness: what each request
// writes and lists, the private categories of other users, the links of a
// category, and the read flags the marks give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "records/project.h"
#include "tree_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Fixture for the category and link requests on the seeded tree of project 3. Each helper builds a
// request with the harness's Run and returns or decodes the reply, so tests can set rows up with
// Exec and check them with Rows and Count.
class CategoryRequestTest : public test::TreeTest {
 protected:
  // Writes PRJ_NO, CKIND and CNAME and returns the outcome unchecked, so callers can assert the
  // result or read the new number from CNO. The project defaults to 3, the seeded project.
  HandlerOutcome AddCategory(const std::string& name, uint16_t kind, int32_t project = 3) {
    return Run(SUB_PRJ_ADD_CATEGORY, [&](TStreamData& p) {
      p.WriteInteger("PRJ_NO", project);
      p.WriteWord("CKIND", kind);
      p.WriteShortString("CNAME", name);
    });
  }
  // "No|Kind|Name" per category of the list, as the harness's user sees it.
  std::string List(int32_t project = 3) {
    // The list request keys its project as "PrjNO", while add and modify use "PRJ_NO", so each
    // helper writes the key its request reads.
    const HandlerOutcome out =
        Run(SUB_PRJ_CATE_LIST, [&](TStreamData& p) { p.WriteInteger("PrjNO", project); });
    // EXPECT rather than ASSERT, because a helper returning a string cannot use ASSERT; on failure
    // the decode below still runs and the text comes out wrong.
    EXPECT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData params = ReplyParams(out);
    // The reply holds CNT and then that many nested streams, each decoded into one TCategory.
    const int32_t count = params.ReadInteger("CNT");
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      TStreamData one;
      params.ReadStream(one);
      TCategory c;
      c.ReadFromStream(one);
      text += std::to_string(c.No) + "|" + std::to_string(c.Kind) + "|" + c.Name + "\n";
    }
    // Catches a reply that sends more categories than its CNT announces.
    EXPECT_TRUE(params.AtEnd());
    return text;
  }
  // Writes the category, then CNT from the vector's size, then the containers as unkeyed integers.
  // Because the count always matches here, a test that needs a wrong count builds its request by
  // hand.
  HandlerOutcome Links(uint16_t sub_command, int32_t category, const std::vector<int32_t>& containers) {
    return Run(sub_command, [&](TStreamData& p) {
      p.WriteInteger("PrjNO", 3);
      p.WriteInteger("CateNO", category);
      p.WriteInteger("CNT", static_cast<int32_t>(containers.size()));
      for (const int32_t c : containers) p.WriteInteger(c);
    });
  }
  // Returns the linked container numbers, each followed by a space, in the order the reply gives
  // them, or "" when the category has no links.
  std::string Linked(int32_t category) {
    const HandlerOutcome out = Run(SUB_PRJ_CATE_TASKS, [&](TStreamData& p) {
      p.WriteInteger("PrjNO", 3);
      p.WriteInteger("CateNO", category);
    });
    EXPECT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData params = ReplyParams(out);
    const int32_t count = params.ReadInteger("CNT");
    std::string text;
    for (int32_t i = 0; i < count; ++i) text += std::to_string(params.ReadInteger()) + " ";
    return text;
  }
};

TEST_F(CategoryRequestTest, SharedAndPrivateCategoriesAreNumberedPerProjectAndListedForTheirUsers) {
  const HandlerOutcome first = AddCategory("Shared", 0);
  ASSERT_EQ(first.Reply().Result, kResultOk) << first.log;
  // Each ReplyParams call returns the reply's parameters read from the start, so one outcome can
  // be read more than once.
  EXPECT_EQ(ReplyParams(first).ReadInteger("CNO"), 1) << "the first category of a project";
  EXPECT_EQ(ReplyParams(AddCategory("Mine", 2)).ReadInteger("CNO"), 2);
  // Project 7 starts again at 1 while project 3 already has 1 and 2.
  EXPECT_EQ(ReplyParams(AddCategory("Gamma's", 0, 7)).ReadInteger("CNO"), 1) << "numbers count per project";
  // Another user's private category and a shared one made by someone else.
  Exec(
      "insert into tblCategory (PrjNo, No, UserNo, Kind, Name) values (3, 3, 99, 1, 'Theirs'), "
      "(3, 4, 99, 0, 'Team')");
  // Category 3 (kind 1, user 99) is left out, while 4 (kind 0, user 99) and 2 (kind 2, made by the
  // requester) are listed, all ordered by number.
  EXPECT_EQ(List(), "1|0|Shared\n2|2|Mine\n4|0|Team\n");

  // Deleting the highest and adding again never reuses a number that links still name.
  Exec("insert into tblCategoryTask (PrjNo, CateNo, TaskNo) values (3, 9, 10)");
  // The highest category is 4, but a link still names category 9, so the new number is 10, one
  // above both.
  EXPECT_EQ(ReplyParams(AddCategory("Next", 0)).ReadInteger("CNO"), 10);

  ASSERT_EQ(Run(SUB_PRJ_MODIFY_CATEGORY,
                [](TStreamData& p) {
                  p.WriteInteger("PRJ_NO", 3);
                  p.WriteInteger("CNO", 2);
                  p.WriteWord("CKIND", 0);
                  p.WriteShortString("CNAME", "Now shared");
                })
                .Reply()
                .Result,
            kResultOk);
  // The kind goes from 2 to 0 and the name changes, but UserNo 12, the requester who created it,
  // stays.
  EXPECT_EQ(Rows("select UserNo, Kind, Name from tblCategory where PrjNo=3 and No=2"), "12|0|Now shared\n");

  // Gives category 2 links, so the delete below has link rows to take with it.
  ASSERT_EQ(Links(SUB_PRJ_ADD_CATE_TASKS, 2, {10, 11}).Reply().Result, kResultOk);
  ASSERT_EQ(Run(SUB_PRJ_DELETE_CATEGORY,
                [](TStreamData& p) {
                  p.WriteInteger("PRJ_NO", 3);
                  p.WriteInteger("CNO", 2);
                })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(Count("select count(*) from tblCategory where PrjNo=3 and No=2"), 0);
  EXPECT_EQ(Count("select count(*) from tblCategoryTask where PrjNo=3 and CateNo=2"), 0)
      << "links go with it";
}

TEST_F(CategoryRequestTest, LinksAreAddedOnceRemovedAndCleared) {
  ASSERT_EQ(Links(SUB_PRJ_ADD_CATE_TASKS, 1, {11, 10, 12}).Reply().Result, kResultOk);
  // 12 is linked already, so only 13 is added and 12 stays a single link.
  const HandlerOutcome again = Links(SUB_PRJ_ADD_CATE_TASKS, 1, {12, 13});
  EXPECT_EQ(again.Reply().Result, kResultOk) << "a link that is there already changes nothing" << again.log;
  EXPECT_EQ(Linked(1), "10 11 12 13 ");
  // A category with no links gives an empty list, not a failure.
  EXPECT_EQ(Linked(2), "");

  // 99 was never linked; removing it is not an error, and 11 is still removed.
  ASSERT_EQ(Links(SUB_PRJ_REMOVE_CATE_TASKS, 1, {11, 99}).Reply().Result, kResultOk);
  EXPECT_EQ(Linked(1), "10 12 13 ");
  // A link on category 2 shows that clearing category 1 leaves other categories alone.
  ASSERT_EQ(Links(SUB_PRJ_ADD_CATE_TASKS, 2, {10}).Reply().Result, kResultOk);
  ASSERT_EQ(Run(SUB_PRJ_CLEAR_CATE_TASKS,
                [](TStreamData& p) {
                  p.WriteInteger("PrjNO", 3);
                  p.WriteInteger("CateNO", 1);
                })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(Linked(1), "");
  EXPECT_EQ(Linked(2), "10 ") << "only the named category is cleared";
}

TEST_F(CategoryRequestTest, RefusalsChangeNothing) {
  ASSERT_EQ(Links(SUB_PRJ_ADD_CATE_TASKS, 1, {10}).Reply().Result, kResultOk);
  // The result is not checked; the added category only makes the snapshot below hold more than one
  // row.
  AddCategory("Kept", 0);
  // A snapshot of both tables; every refusal below must leave it exactly as it is.
  const std::string before = Rows("select * from tblCategory") + Rows("select * from tblCategoryTask");
  // Pairs a description, printed on failure, with the call that should be refused.
  struct Bad {
    const char* what;
    std::function<HandlerOutcome()> run;
  };
  const std::vector<Bad> bad = {
      {"a category -1 would mean every category", [&] { return Links(SUB_PRJ_CLEAR_CATE_TASKS, -1, {}); }},
      {"a negative container in the list",
       [&] {
         return Links(SUB_PRJ_ADD_CATE_TASKS, 1, {12, -1});
       }},
      {"a count the request cannot hold",
       [&] {
         // CNT says 1000 but only one container follows, so the handler reads past the end of the
         // request.
         return Run(SUB_PRJ_REMOVE_CATE_TASKS, [](TStreamData& p) {
           p.WriteInteger("PrjNO", 3);
           p.WriteInteger("CateNO", 1);
           p.WriteInteger("CNT", 1000);
           p.WriteInteger(10);
         });
       }},
      {"a project without a row", [&] { return AddCategory("Lost", 0, 44); }},
      {"a delete of category 0",
       [&] {
         return Run(SUB_PRJ_DELETE_CATEGORY, [](TStreamData& p) {
           p.WriteInteger("PRJ_NO", 3);
           p.WriteInteger("CNO", 0);
         });
       }},
  };
  // Every case must fail and also write an "[ERR] " line to the log.
  for (const Bad& b : bad) {
    const HandlerOutcome out = b.run();
    EXPECT_EQ(out.Reply().Result, kResultFailed) << b.what;
    EXPECT_NE(out.log.find("[ERR] "), std::string::npos) << b.what << out.log;
  }
  EXPECT_EQ(Rows("select * from tblCategory") + Rows("select * from tblCategoryTask"), before);
}

TEST_F(CategoryRequestTest, AFailedLinkUndoesTheWholeListAndIsLoggedWithItsContainer) {
  // The database refuses the link of container 12 only.
  Exec(
      "create trigger tFailLink before insert on tblCategoryTask for each row "
      "begin if new.TaskNo=12 then signal sqlstate '45000' set message_text='refused'; end if; end");
  const HandlerOutcome out = Links(SUB_PRJ_ADD_CATE_TASKS, 1, {10, 11, 12, 13});
  // Dropped straight after the request, so the Linked read below and later tests insert links
  // without it.
  Exec("drop trigger tFailLink");
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  // The log line names the project, the category and the container the database refused.
  EXPECT_NE(out.log.find("CMD_PRJ_AddCategory - SQL Fail - Prj:3, Category:1, Task:12"), std::string::npos)
      << out.log;
  EXPECT_EQ(Linked(1), "") << "all or nothing";
}

// Fixture for read marks. Marks are written for the requester and read back either as
// tblUserReadLog rows or as the IsRead flag of the tree.
class ReadMarkRequestTest : public test::TreeTest {
 protected:
  // One entry of a mark request. The date is the change time being acknowledged; an unread request
  // sends an empty date.
  struct Mark {
    int32_t project;
    int32_t container;
    DateTime date;
  };
  // Writes READ and CNT, then one unkeyed project, container and date per mark.
  HandlerOutcome MarkTasks(bool read, const std::vector<Mark>& marks) {
    return Run(SUB_PRJ_MARK_TASK_AS_READ, [&](TStreamData& p) {
      p.WriteBoolean("READ", read);
      p.WriteInteger("CNT", static_cast<int32_t>(marks.size()));
      for (const Mark& m : marks) {
        p.WriteInteger(m.project);
        p.WriteInteger(m.container);
        p.WriteDateTime(m.date);
      }
    });
  }
  // Orders the rows by every key column so the text can be compared exactly.
  std::string Marks() {
    return Rows(
        "select UserNo, ReadType, PrjNo, TaskNo, LogNo, ReadDate from tblUserReadLog "
        "order by UserNo, ReadType, PrjNo, TaskNo, LogNo");
  }
  // The read flag of container `no` of project 3 in the tree the harness's user loads.
  bool ReadFlag(int32_t no) {
    // Asks for project 3 in group 3 and walks the nested reply: the TASKS block, then its own
    // TASKS list, then CNT container records.
    const HandlerOutcome out = Run(SUB_PRJ_GET_INFO, [](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
    });
    TStreamData params = ReplyParams(out);
    TStreamData block;
    TStreamData list;
    params.ReadStream("TASKS", block);
    block.ReadStream("TASKS", list);
    const int32_t count = list.ReadInteger("CNT");
    for (int32_t i = 0; i < count; ++i) {
      TTaskInfoData t;
      t.ReadFromStream(list);
      if (t.No == no) return t.IsRead;
    }
    // A container missing from the tree fails the test rather than reading as unread.
    ADD_FAILURE() << "no container " << no;
    return false;
  }
  // Builds a date from a 14-digit stamp.
  static DateTime At(const char* text) { return DateTime::FromStamp14(text); }
};

TEST_F(ReadMarkRequestTest, ContainerMarksAreSetUpdatedAndDeleted) {
  // Whole seconds, as the database keeps them.
  const DateTime changed = DateTime::FromUnix(DateTime::Now().AddMillis(-3'600'000).ToUnix());
  // Every container of project 3 now changed an hour ago, well inside the 30 days that would count
  // as read anyway.
  Exec("update tblTask set LogDate='" + changed.Format("yyyy-mm-dd hh:nn:ss") + "' where PrjNo=3");
  EXPECT_FALSE(ReadFlag(10)) << "changed an hour ago, no mark";

  // 10 is marked exactly at its change and 11 1000 ms before it; only an equal or later mark reads
  // as read.
  ASSERT_EQ(MarkTasks(true, {{3, 10, changed}, {3, 11, changed.AddMillis(-1000)}}).Reply().Result, kResultOk);
  EXPECT_TRUE(ReadFlag(10)) << "a mark at the change time";
  EXPECT_FALSE(ReadFlag(11)) << "a mark one second before the change";

  // The same date again writes nothing new; another date moves the mark.
  ASSERT_EQ(MarkTasks(true, {{3, 10, changed}, {3, 11, changed}}).Reply().Result, kResultOk);
  // Still two rows for user 12: the second request moved 11's mark instead of adding a row.
  EXPECT_EQ(Count("select count(*) from tblUserReadLog where UserNo=12"), 2) << "one mark per item";
  EXPECT_TRUE(ReadFlag(11));

  // A log mark of the requester (type L, log 4) and a container mark of user 13, neither of which
  // the unread request may touch.
  Exec(
      "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) "
      "values (12, 3, 10, 4, now(), 'L'), (13, 3, 10, 0, now(), 'T')");
  // The empty date is ignored when unmarking.
  ASSERT_EQ(MarkTasks(false, {{3, 10, {}}}).Reply().Result, kResultOk);
  EXPECT_FALSE(ReadFlag(10)) << "unread again: its change is recent";
  // Only the row of user 12 with type T is gone.
  EXPECT_EQ(Rows("select UserNo, ReadType, LogNo from tblUserReadLog where PrjNo=3 and TaskNo=10 "
                 "order by UserNo, ReadType"),
            "12|L|4\n13|T|0\n")
      << "only the requester's container mark goes";

  // 31 days is past the 30-day limit; ContainerRequestTest shows that 30 whole days still needs a
  // mark.
  Exec("update tblTask set LogDate=now() - interval 31 day where No=10");
  EXPECT_TRUE(ReadFlag(10)) << "more than 30 days old reads as read without a mark";
}

TEST_F(ReadMarkRequestTest, LogMarksAndRefusals) {
  const DateTime when = At("20260102030405");
  // Log marks carry PRJNO, TASKNO and CNT, then one unkeyed log number and date per mark.
  ASSERT_EQ(Run(SUB_PRJ_MARK_LOG_AS_READ,
                [&](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("TASKNO", 11);
                  p.WriteInteger("CNT", 2);
                  p.WriteInteger(4);
                  p.WriteDateTime(when);
                  p.WriteInteger(5);
                  p.WriteDateTime(when);
                })
                .Reply()
                .Result,
            kResultOk);
  // Both marks are stored for user 12 with type L under container 11, with the date kept to whole
  // seconds.
  EXPECT_EQ(Marks(), "12|L|3|11|4|2026-01-02 03:04:05\n12|L|3|11|5|2026-01-02 03:04:05\n");

  const std::string before = Marks();
  EXPECT_EQ(MarkTasks(true, {{3, 10, when}, {3, -1, when}}).Reply().Result, kResultFailed)
      << "container -1 never reaches a statement";
  // A negative project in an unread request is refused.
  EXPECT_EQ(MarkTasks(false, {{-3, 10, when}}).Reply().Result, kResultFailed);
  EXPECT_EQ(Run(SUB_PRJ_MARK_LOG_AS_READ,
                [&](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("TASKNO", 11);
                  p.WriteInteger("CNT", 1);
                  p.WriteInteger(0);
                  p.WriteDateTime(when);
                })
                .Reply()
                .Result,
            kResultFailed)
      << "log 0";
  // CNT says 500 but only one integer follows.
  EXPECT_EQ(Run(SUB_PRJ_MARK_TASK_AS_READ,
                [&](TStreamData& p) {
                  p.WriteBoolean("READ", true);
                  p.WriteInteger("CNT", 500);
                  p.WriteInteger(3);
                })
                .Reply()
                .Result,
            kResultFailed)
      << "a count the request cannot hold";
  EXPECT_EQ(Marks(), before);
}

}  // namespace
}  // namespace ksl
