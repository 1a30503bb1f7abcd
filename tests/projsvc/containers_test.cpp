// The container requests through the handler harness, on the real database
// and log store: the project tree, adding, deleting, moving, reordering,
// permission rows, the mini tree and wiping a project's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "records/project.h"
#include "records/task.h"
#include "shared/fileutil.h"
#include "store/log_store.h"
#include "tree_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Fixture for the container requests. It uses the harness's seeded groups: project 3 and
// sub-project 5 in group 3, and project 7 in group 7.
class ContainerRequestTest : public test::TreeTest {
 protected:
  // Rows joins columns with "|", and TreeParentNos itself holds numbers ending in "|", so
  // "12|11|0|13|11||1" reads as No 12, parent 11, parents "0|13|11|", order 1.
  std::string Tree(int32_t project) {
    return Rows("select No, TreeParent, TreeParentNos, TreeOrder from tblTask where PrjNo=" +
                std::to_string(project) + " order by No");
  }
};

// ---------------------------------------------------------------- GET_INFO

TEST_F(ContainerRequestTest, GetInfoSendsTheTreeWithPermissionsAndEachContainersReadFlag) {
  const DateTime now = DateTime::Now();
  // Sets one container's change time through a bound parameter, so the exact DateTime is stored.
  const auto set_date = [&](int32_t no, DateTime date) {
    db().SetSQL("update tblTask set LogDate=:D where PrjNo=3 and No=:NO");
    db().SetParam("D", date);
    db().SetParam("NO", no);
    db().ExecSQL();
  };
  // Writes a container mark (type T, log 0) for user 12.
  const auto mark = [&](int32_t no, DateTime date) {
    db().SetSQL(
        "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) values (12, 3, :NO, "
        "0, :D, 'T')");
    db().SetParam("NO", no);
    db().SetParam("D", date);
    db().ExecSQL();
  };
  // Now, cut to a whole second and moved back two days, so marks at `recent` compare equal to the
  // stored change time.
  const DateTime recent = DateTime::FromMillis(now.Millis() - now.Millis() % 1000).AddDays(-2);
  set_date(10, now.AddDays(-31));  // old enough without a mark
  set_date(11, now.AddDays(-30));  // 30 whole days: still needs a mark
  set_date(12, recent);            // marked at the change
  set_date(13, recent);            // marked a second before it
  mark(12, recent);
  mark(13, recent.AddMillis(-1000));
  // The mark on No 0 matches the project's LogDate set next, which is why the PrjInfo record reads
  // as read.
  mark(0, recent);
  db().SetSQL("update tblProject set LogDate=:D where No=3");
  db().SetParam("D", recent);
  db().ExecSQL();
  // Two permission rows of project 3 (one on container 10, one on the project itself) and one of
  // project 5, which must not be sent.
  Exec(
      "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission) values (3, 10, 0, 40, 1, "
      "'P1'),"
      " (3, 0, 0, 41, 0, 'P2'), (5, 31, 0, 42, 1, 'other project')");

  const HandlerOutcome out = Run(SUB_PRJ_GET_INFO, [](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    // An empty DEL_DATE marks a first look: there are no deletions to report, and the date comes
    // back as the reply's NOW.
    p.WriteDateTime("DEL_DATE", DateTime());
  });
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData params = ReplyParams(out);
  const DateTime reply_now = params.ReadDateTime("NOW");
  // The server's NOW must be within 5 s of the test's clock.
  EXPECT_LE(std::llabs(reply_now.Millis() - now.Millis()), 5000);

  TStreamData deleted;
  ASSERT_TRUE(params.ReadStream("DELETED", deleted));
  EXPECT_EQ(deleted.ReadDateTime("DEL_DATE"), reply_now) << "a first look gets the reply's NOW back";
  // The -1 default shows a missing CNT as a failure instead of a silent 0.
  EXPECT_EQ(deleted.ReadInteger("CNT", -1), 0);

  TStreamData tasks;
  ASSERT_TRUE(params.ReadStream("TASKS", tasks));
  TStreamData info_stream;
  ASSERT_TRUE(tasks.ReadStream("PrjInfo", info_stream));
  TTaskInfoData info;
  // The project itself is sent as a container record with No 0.
  info.ReadFromStream(info_stream);
  EXPECT_EQ(info.No, 0);
  EXPECT_EQ(info.Name, "Alpha");
  EXPECT_TRUE(info.IsRead);

  TStreamData users;
  ASSERT_TRUE(tasks.ReadStream("USERS", users));
  ASSERT_EQ(users.ReadInteger(), 2) << "an unkeyed count, then the project's rows";
  std::vector<std::string> permissions;
  for (int i = 0; i < 2; ++i) {
    TPrjUser user;
    user.ReadFromStream(users);
    permissions.push_back(std::to_string(user.RefNo) + "/" + std::to_string(user.UserNo) + "/" +
                          user.Permission);
  }
  // Sorted because the order of the permission rows is not part of the contract.
  std::sort(permissions.begin(), permissions.end());
  EXPECT_EQ(permissions, (std::vector<std::string>{"0/41/P2", "10/40/P1"}));

  TStreamData list;
  ASSERT_TRUE(tasks.ReadStream("TASKS", list));
  ASSERT_EQ(list.ReadInteger("CNT", -1), 4);
  std::string order;
  std::string read;
  for (int i = 0; i < 4; ++i) {
    TTaskInfoData task;
    task.ReadFromStream(list);
    order += std::to_string(task.No) + " ";
    read += std::to_string(task.No) + (task.IsRead ? "+ " : "- ");
  }
  // 10 and 13 are top-level with TreeOrder 2 and 1, so they come first and in that order; then 11
  // under 10, then 12 under 11.
  EXPECT_EQ(order, "10 13 11 12 ") << "by parent, then TreeOrder descending";
  // 10 is 31 days old, 13 is marked a second early, 11 is exactly 30 days old with no mark, and 12
  // is marked at its change.
  EXPECT_EQ(read, "10+ 13- 11- 12+ ");
  EXPECT_TRUE(list.AtEnd());
}

TEST_F(ContainerRequestTest, GetInfoListsTheGroupsDeletionsSinceTheLastLookAndChecksTheGroup) {
  // Five seconds back, so the deletion below falls after the DEL_DATE sent.
  const DateTime before = DateTime::Now().AddMillis(-5000);
  // Deletes container 31 of project 5 in group 3. A look at project 3 still reports it because
  // deletions are listed per group.
  ASSERT_EQ(DelTask(31, 5, 3).Reply().Result, kResultOk);
  const HandlerOutcome out = Run(SUB_PRJ_GET_INFO, [&](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteDateTime("DEL_DATE", before);
  });
  TStreamData params = ReplyParams(out);
  TStreamData deleted;
  ASSERT_TRUE(params.ReadStream("DELETED", deleted));
  // The date is read only to reach CNT.
  deleted.ReadDateTime("DEL_DATE");
  ASSERT_EQ(deleted.ReadInteger("CNT", -1), 1) << "a deletion in another project of the group";
  EXPECT_EQ(deleted.ReadInteger(), 31);

  // The pairs are project 3 under group 7, a negative project, and project 9, which has no row.
  // Each must be refused and logged with "Refused".
  for (const auto& [project, group] : std::vector<std::pair<int32_t, int32_t>>{{3, 7}, {-1, 3}, {9, 9}}) {
    const HandlerOutcome refused = Run(SUB_PRJ_GET_INFO, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", project);
      p.WriteInteger("PARENT", group);
    });
    EXPECT_EQ(refused.Reply().Result, kResultFailed) << project << "/" << group;
    EXPECT_NE(refused.log.find("Refused"), std::string::npos) << refused.log;
  }
}

// ---------------------------------------------------------------- ADD_TASK

TEST_F(ContainerRequestTest, AddTaskPlacesTheContainerByTaskPos) {
  // Children of 13 with orders 1, 3, 4 and 5; the gap at 2 shows that only orders at or above the
  // insert point move.
  for (const auto& [no, order] :
       std::vector<std::pair<int32_t, int32_t>>{{20, 1}, {21, 3}, {22, 4}, {23, 5}}) {
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, no, 13, "child").Order(order));
  }
  struct Case {
    const char* what;
    uint16_t position;
    int32_t parent;
    int32_t reference;
    int32_t order;         // the reply's ORDER
    const char* siblings;  // "No:TreeOrder" of the other children afterwards
  };
  // After 3 or at 4, the new container takes order 4 and the siblings at 4 and 5 move to 5 and 6.
  // Last takes 5+1=6, or 1 under a parent with no children. Any other mode stores the given 9 and
  // moves nothing.
  const Case cases[] = {
      {"last, under a parent without children", 2, 12, 0, 1, ""},
      {"after position 3", 0, 13, 3, 4, "20:1 21:3 22:5 23:6 "},
      {"at position 4", 1, 13, 4, 4, "20:1 21:3 22:5 23:6 "},
      {"last", 2, 13, 0, 6, "20:1 21:3 22:4 23:5 "},
      {"any other mode keeps the position given", 7, 13, 9, 9, "20:1 21:3 22:4 23:5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the same tree. Containers from earlier cases (numbers from 32 up) are
    // removed, and the children's orders are reset.
    Exec("delete from tblTask where No>=32");
    Exec(
        "update tblTask set TreeOrder=case No when 20 then 1 when 21 then 3 when 22 then 4 else 5 end "
        "where PrjNo=3 and TreeParent=13");
    Add add;
    add.position = c.position;
    add.parent = c.parent;
    add.order = c.reference;
    const HandlerOutcome out = AddTask(add);
    ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData reply = ReplyParams(out);
    // The seeded group's highest number is 31, so every new container is above it.
    const int32_t no = reply.ReadInteger("NO");
    EXPECT_GT(no, 31);
    reply.ReadDateTime("LOGDATE");
    EXPECT_EQ(reply.ReadInteger("LOGCOUNT"), 17) << "the client's count comes back";
    EXPECT_EQ(reply.ReadInteger("ORDER"), c.order);
    // Count returns the first column of the first row, here the stored TreeOrder.
    EXPECT_EQ(Count("select TreeOrder from tblTask where PrjNo=3 and No=" + std::to_string(no)), c.order);
    std::string siblings;
    db().SetSQL("select No, TreeOrder from tblTask where PrjNo=3 and TreeParent=:P and No<>:NO order by No");
    db().SetParam("P", c.parent);
    db().SetParam("NO", no);
    db().ForEachRow([&](const DbRow& row) {
      siblings += std::to_string(row[0].AsInteger()) + ":" + std::to_string(row[1].AsInteger()) + " ";
    });
    EXPECT_EQ(siblings, c.siblings);
  }
}

TEST_F(ContainerRequestTest, AddTaskWritesTheRowChangeLogHistoryAndReadMark) {
  Add add;
  add.parent = 11;
  // The client's path matches 11's real chain of parents, so the add is accepted.
  add.addr_nos = "0|10|11|";
  const HandlerOutcome out = AddTask(add);
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData reply = ReplyParams(out);
  EXPECT_EQ(reply.ReadInteger("NO"), 32) << "one above the highest number of the whole group";
  const DateTime log_date = reply.ReadDateTime("LOGDATE");

  // Parent 11, parents "0|10|11|", LogCount 0 and owner ben are stored. The LOGCOUNT of 17 is only
  // echoed in the reply.
  EXPECT_EQ(
      Rows("select TreeParent, TreeParentNos, LogCount, OwnerID, Name from tblTask where PrjNo=3 and No=32"),
      "11|0|10|11||0|ben|New\n");
  // The change log holds the owner number, the address built from the project and ancestor names,
  // the number path ending in the new 32, and the requester, 12.
  EXPECT_EQ(
      Rows("select TaskOwnerNo, TaskName, Address, AddrNos, UserNo from tblTaskChangeLog where TaskNo=32"),
      "8|New|Alpha\\Plan\\Draft\\New\\|0|10|11|32||12\n");
  const std::string history =
      Rows("select No, UserID, Content from tblTaskHistory where PrjNo=3 and TaskNo=32");
  // rfind with position 0 is a prefix test: the first history row, by alice, starts with the name
  // and owner lines separated by CRLF.
  EXPECT_EQ(history.rfind("1|alice|Name : New\r\nOwner : ben\r\n", 0), 0u) << history;
  // The requester's read mark is set to the reply's LOGDATE, so the new container reads as read.
  EXPECT_EQ(Rows("select ReadDate from tblUserReadLog where UserNo=12 and TaskNo=32"),
            log_date.Format("yyyy-mm-dd hh:nn:ss") + "\n");
}

TEST_F(ContainerRequestTest, AddTaskUnderAMovedOrMissingParentIs215AndSpendsNoNumber) {
  Add stale;
  stale.parent = 12;
  stale.addr_nos = "0|11|12|";  // 12 lies under 10 and 11
  Add missing;
  missing.parent = 99;
  // Each is compared with its own snapshot, so a failed add leaves no row, number or log behind.
  for (const Add& add : {stale, missing}) {
    const std::string before = Snapshot();
    EXPECT_EQ(AddTask(add).Reply().Result, kResultItemMissing);
    EXPECT_EQ(Snapshot(), before);
  }
  // Both refused adds ran after the number check, so the next add still gets 32.
  EXPECT_EQ(ReplyParams(AddTask(Add())).ReadInteger("NO"), 32) << "no number was spent";
}

TEST_F(ContainerRequestTest, AddTaskRefusesBadInputAndChangesNothing) {
  Add too_long;
  too_long.name = std::string(1025, 'n');
  Add wrong_group;
  wrong_group.group = 7;
  Add negative_parent;
  negative_parent.parent = -1;
  Add unknown_project;
  // Project 9 with a matching group still fails, because it has no row.
  unknown_project.project = 9;
  unknown_project.group = 9;
  const std::string before = Snapshot();
  for (const Add& add : {too_long, wrong_group, negative_parent, unknown_project}) {
    const HandlerOutcome out = AddTask(add);
    EXPECT_EQ(out.Reply().Result, kResultFailed);
    EXPECT_NE(out.log.find("[ERR] "), std::string::npos) << out.log;
  }
  EXPECT_EQ(Snapshot(), before);
  Add longest;
  longest.name = std::string(1024, 'n');
  EXPECT_EQ(AddTask(longest).Reply().Result, kResultOk) << "the column holds 1024 bytes";
}

TEST_F(ContainerRequestTest, ANumberIsNeverGivenOutTwiceInAGroup) {
  EXPECT_EQ(ReplyParams(AddTask(Add())).ReadInteger("NO"), 32);
  ASSERT_EQ(DelTask(32).Reply().Result, kResultOk);
  Add in_sub_project;
  in_sub_project.project = 5;
  // 32 is not reused even though it was deleted, and project 5 draws from group 3's sequence.
  EXPECT_EQ(ReplyParams(AddTask(in_sub_project)).ReadInteger("NO"), 33) << "the group shares one sequence";
  Add other_group;
  other_group.project = 7;
  other_group.group = 7;
  // Group 7 has its own sequence, one above its highest, 70.
  EXPECT_EQ(ReplyParams(AddTask(other_group)).ReadInteger("NO"), 71);
}

// ---------------------------------------------------------------- DEL_TASK

TEST_F(ContainerRequestTest, DelTaskRemovesTheContainerWithItsSideRowsAndFolder) {
  SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
  SeedLogFolder(3, 3, 12);
  SeedSideRows(3, 3, 13, "Alpha\\Other\\", "0|13|");

  const std::string before = Snapshot();
  // 11 still has child 12, so the delete is refused and nothing changes.
  EXPECT_EQ(DelTask(11).Reply().Result, kResultHasChildren);
  EXPECT_EQ(Snapshot(), before) << "a container with a sub-container stays whole";

  ASSERT_EQ(DelTask(12).Reply().Result, kResultOk);
  EXPECT_EQ(Count("select count(*) from tblTask where PrjNo=3 and No=12"), 0);
  // SideRows gives nine per-table counts; every one is zero after the delete.
  EXPECT_EQ(SideRows(3, 12), "0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(Count("select count(*) from tblMyTaskQueueOrder where ParentTaskNo=12"), 0) << "queued under it";
  EXPECT_EQ(SideRows(3, 13), "1 1 1 2 1 1 1 1 1") << "another container keeps its rows";
  // One deletion-log row per removed container, so clients looking at the group learn of it.
  EXPECT_EQ(Rows("select PrjNo, PNo, TaskNo, LogNo, DelType from tblDeletedTaskLog"), "3|3|12|0|T\n");
  EXPECT_EQ(Files().find("12/"), std::string::npos) << Files();
  EXPECT_EQ(Files().find("Trash/gone"), std::string::npos) << "the trash is emptied afterwards";

  // Once 12 is gone, 11 has no children and can be deleted.
  EXPECT_EQ(DelTask(11).Reply().Result, kResultOk) << "its parent goes once it is alone";
  EXPECT_EQ(DelTask(99).Reply().Result, kResultItemMissing);
  EXPECT_EQ(DelTask(0).Reply().Result, kResultFailed) << "the project itself";
  // Container 13 exists, but the request names group 7, which is not project 3's.
  EXPECT_EQ(DelTask(13, 3, 7).Reply().Result, kResultFailed) << "a group that is not the project's";
  EXPECT_EQ(Count("select count(*) from tblTask where PrjNo=3 and No=13"), 1);
}

// ---------------------------------------------------------------- MOV_TASK

TEST_F(ContainerRequestTest, MoveWithinAProjectRewritesThePathsOfTheSubtree) {
  SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
  Move move;
  // Parent 13 of project 3 in group 3; target_nos is the client's view of that parent's path.
  move.target = {3, 3, 13};
  move.target_nos = "0|13|";
  move.containers = {11};
  const HandlerOutcome out = MovTask(move);
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  // 11 moves under 13 and 12 follows with parents "0|13|11|". 10 and 13 keep their orders.
  EXPECT_EQ(Tree(3), "10|0|0||2\n11|13|0|13||1\n12|11|0|13|11||1\n13|0|0||1\n");
  // Addresses and number paths below the moved container are rebuilt from the new ancestors.
  EXPECT_EQ(Rows("select Address, AddrNos from tblTaskChangeLog where TaskNo=12"),
            "Alpha\\Other\\Draft\\Notes\\|0|13|11|12|\n");
  EXPECT_EQ(Rows("select PrjPNo, PrjNo, Hierarchy, Hierarchy_Nos from tblFavouriteLink where TaskNo=12"),
            "3|3|Alpha\\Other\\Draft\\Notes\\|0|13|11|12|\n");
  // Both the moved container and its descendant get a history row, by alice, giving the old and
  // new address.
  EXPECT_EQ(Rows("select TaskNo, UserID, Content from tblTaskHistory where UserID='alice' order by TaskNo"),
            "11|alice|Move : From \"Alpha\\Plan\\Draft\\\"\r\n       To   \"Alpha\\Other\\Draft\\\"\n"
            "12|alice|Move : From \"Alpha\\Plan\\Draft\\Notes\\\"\r\n       To   "
            "\"Alpha\\Other\\Draft\\Notes\\\"\n");
  // SideRows returns the same counts as seeded, and no deletion is logged, because the container
  // stays in its project.
  EXPECT_EQ(SideRows(3, 12), "1 2 1 2 1 1 1 1 1") << "within the project everything stays";
  EXPECT_EQ(Count("select count(*) from tblDeletedTaskLog"), 0);
}

TEST_F(ContainerRequestTest, MoveToAnotherProjectOfTheGroupKeepsNumbersAndTakesTheSideRows) {
  SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
  SeedLogFolder(3, 3, 12);
  Move move;
  move.target = {3, 5, 31};
  move.target_nos = "0|31|";
  move.containers = {10};
  // new_owner gives every moved container the target's owner, dora.
  move.new_owner = true;
  ASSERT_EQ(MovTask(move).Reply().Result, kResultOk);
  EXPECT_EQ(Tree(3), "13|0|0||1\n");
  // 10, 11 and 12 keep their numbers, because both projects draw from group 3's sequence.
  EXPECT_EQ(Tree(5), "10|31|0|31||1\n11|10|0|31|10||1\n12|11|0|31|10|11||1\n31|0|0||1\n");
  EXPECT_EQ(Count("select count(*) from tblTask where PrjNo=5 and OwnerID='dora'"), 3)
      << "the new owner for all";
  // The fifth count, the category link, stays behind: categories are per project.
  EXPECT_EQ(SideRows(5, 12), "1 2 1 2 0 1 1 1 1") << "all but the category link, which belongs to project 3";
  EXPECT_EQ(SideRows(3, 12), "0 0 0 0 0 0 0 0 0");
  // The change log moves to the new owner number and a path under project 5's names.
  EXPECT_EQ(Rows("select TaskOwnerNo, Address, AddrNos from tblTaskChangeLog where TaskNo=12"),
            "44|Beta\\Top\\Plan\\Draft\\Notes\\|0|31|10|11|12|\n");
  // PrjPNo stays 3 because the group has not changed; only PrjNo and the path change.
  EXPECT_EQ(Rows("select PrjPNo, PrjNo, Hierarchy from tblFavouriteLink where TaskNo=12"),
            "3|5|Beta\\Top\\Plan\\Draft\\Notes\\\n");
  EXPECT_EQ(Rows("select ParentTaskPrjNo, ParentTaskNo from tblMyTaskQueueOrder where UserNo=41"), "5|12\n");
  // To project 3 the three containers are gone, so each is logged as deleted there.
  EXPECT_EQ(Rows("select PrjNo, PNo, TaskNo from tblDeletedTaskLog order by TaskNo"),
            "3|3|10\n3|3|11\n3|3|12\n");
  EXPECT_NE(Files().find("12/1/logs_body.dat"), std::string::npos) << "one group, one folder: nothing moves";
  // History row 2 of 12 records the move together with the new owner.
  const std::string history = Rows("select Content from tblTaskHistory where PrjNo=5 and TaskNo=12 and No=2");
  EXPECT_NE(history.find("Owner : dora"), std::string::npos) << history;
}

TEST_F(ContainerRequestTest, MoveToAnotherGroupRenumbersAndMovesTheFolders) {
  SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
  SeedLogFolder(3, 3, 12);
  Move move;
  move.target = {7, 7, 70};
  move.target_nos = "0|70|";
  move.containers = {10};
  // A negative order leaves the moved containers' orders as they were.
  move.order = -1;
  ASSERT_EQ(MovTask(move).Reply().Result, kResultOk);
  // 10, 11 and 12 become 71, 72 and 73, taken depth first from group 7's sequence after 70.
  EXPECT_EQ(Tree(7), "70|0|0||1\n71|70|0|70||2\n72|71|0|70|71||1\n73|72|0|70|71|72||1\n")
      << "new numbers of the group, depth first; a negative order keeps the orders";
  EXPECT_EQ(SideRows(7, 73), "1 2 1 2 0 1 1 1 1");
  // The repository prefix row follows to group 7 under the new number.
  EXPECT_EQ(Rows("select MainPrjNo, PrjNo, TaskNo from tblRepoTaskPrefix"), "7|7|73\n");
  EXPECT_EQ(Rows("select PrjPNo, Hierarchy_Nos from tblFavouriteLink"), "7|0|70|71|72|73|\n");
  const std::string files = Files();
  EXPECT_EQ(files.find("3/12"), std::string::npos) << files;
  // The log folder is renamed along with the container, from 3/12 to 7/73.
  EXPECT_NE(files.find("7/73/1/logs_body.dat"), std::string::npos) << files;
  EXPECT_EQ(ReadMaxNo(harness_->Layout().GroupDir(3)), 12) << "the numbers that left the group stay given";
}

TEST_F(ContainerRequestTest, MoveRefusesWhatCannotBeMovedAndChangesNothing) {
  SeedLogFolder(3, 3, 12);
  struct Case {
    const char* what;
    Move move;
    uint8_t result;
  };
  std::vector<Case> cases;
  // 12 lies below 10, so 10 cannot go under it.
  cases.push_back(
      {"into its own subtree", {{3, 3, 0}, {3, 3, 12}, "0|10|11|12|", {10}, 1, false}, kResultFailed});
  cases.push_back({"onto itself", {{3, 3, 0}, {3, 3, 11}, "0|10|11|", {11}, 1, false}, kResultFailed});
  // 12 exists, but the client's path "0|12|" no longer matches where it lies.
  cases.push_back(
      {"under a parent that moved", {{3, 3, 0}, {3, 3, 12}, "0|12|", {13}, 1, false}, kResultItemMissing});
  cases.push_back(
      {"under a missing parent", {{3, 3, 0}, {3, 3, 99}, "0|99|", {13}, 1, false}, kResultItemMissing});
  // 13 alone could move, but 99 in the same list makes the whole move fail.
  cases.push_back(
      {"a container that does not exist", {{3, 3, 0}, {3, 3, 0}, "0|", {13, 99}, 1, false}, kResultFailed});
  // The source names group 7 for project 3.
  cases.push_back(
      {"a group that is not the project's", {{7, 3, 0}, {3, 3, 0}, "0|", {13}, 1, false}, kResultFailed});
  cases.push_back({"the project itself", {{3, 3, 0}, {3, 5, 0}, "0|", {0}, 1, false}, kResultFailed});
  cases.push_back(
      {"into another group's project", {{3, 3, 0}, {3, 7, 0}, "0|", {13}, 1, false}, kResultFailed});
  // Both rows and files are compared, because a refused move must touch neither.
  const std::string rows = Snapshot();
  const std::string files = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MovTask(c.move).Reply().Result, c.result);
    EXPECT_EQ(Snapshot(), rows);
    EXPECT_EQ(Files(), files);
  }
}

TEST_F(ContainerRequestTest, AContainerListedBelowAnotherMovesOnceWithIt) {
  Move move;
  move.target = {7, 7, 0};
  // 12 is named twice and also lies under 10, yet it moves once with 10's subtree.
  move.containers = {12, 10, 12};
  ASSERT_EQ(MovTask(move).Reply().Result, kResultOk);
  // 10, 11 and 12 become 71, 72 and 73, and 71 sits at the top of project 7.
  EXPECT_EQ(Tree(7), "70|0|0||2\n71|0|0||1\n72|71|0|71||1\n73|72|0|71|72||1\n");
  EXPECT_EQ(Count("select count(*) from tblTask where PrjNo=3"), 1);
}

// ---------------------------------------------------------------- the other requests

TEST_F(ContainerRequestTest, ReorderSubtaskSortsTheChildrenOfEachListedContainer) {
  // The names a2, a10 and B, against orders 1 to 3, show how the sort treats digits and case.
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 20, 13, "a2").Order(1));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 21, 13, "a10").Order(2));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 22, 13, "B").Order(3));
  const auto reorder = [&](std::vector<int32_t> parents, uint16_t type) {
    return Run(SUB_PRJ_REORDER_SUBTASK, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
      p.WriteWord("ORDTYPE", type);
      p.WriteInteger("CNT", static_cast<int32_t>(parents.size()));
      for (const int32_t no : parents) p.WriteInteger(no);
    });
  };
  // Type 0 sorts by name: the expected order a2, a10, B (TreeOrder 3, 2, 1) is neither plain byte
  // order nor case-sensitive.
  ASSERT_EQ(reorder({13}, 0).Reply().Result, kResultOk);
  EXPECT_EQ(Rows("select No, TreeOrder from tblTask where TreeParent=13 order by No"), "20|3\n21|2\n22|1\n");
  // Type 1 leaves the children of 13 and the top-level containers (parent 0) as they were.
  ASSERT_EQ(reorder({13, 0}, 1).Reply().Result, kResultOk);
  EXPECT_EQ(Rows("select No, TreeOrder from tblTask where TreeParent=13 order by No"), "20|3\n21|2\n22|1\n")
      << "an unsorted type keeps the order";
  EXPECT_EQ(Rows("select No, TreeOrder from tblTask where PrjNo=3 and TreeParent=0 order by No"),
            "10|2\n13|1\n");

  const std::string before = Snapshot();
  // The whole request still succeeds; only the missing container is skipped.
  EXPECT_EQ(reorder({99}, 0).Reply().Result, kResultOk) << "a container deleted meanwhile is skipped";
  // -1 is refused before anything is written.
  EXPECT_EQ(reorder({-1}, 0).Reply().Result, kResultFailed);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ContainerRequestTest, SaveTaskUsersReplacesTheItemsRowsAllOrNothing) {
  Exec(
      "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission) values (3, 10, 0, 40, 1, "
      "'old'),"
      " (3, 13, 0, 40, 1, 'other'), (3, 10, 1, 40, 1, 'a team')");
  // The count and the number of rows written are separate, so a request can claim more rows than
  // it holds.
  const auto save = [&](int32_t ref_no, int32_t count, int rows) {
    return Run(SUB_PRJ_SAVE_TASK_USERS, [&](TStreamData& p) {
      p.WriteInteger("PrjNO", 3);
      p.WriteByte("RefType", 0);
      p.WriteInteger("RefNO", ref_no);
      p.WriteInteger("CNT", count);
      for (int i = 0; i < rows; ++i) {
        TPrjUser user;
        user.RefNo = ref_no;
        user.UserNo = 50 + i;
        user.Type = 1;
        user.Permission = "new" + std::to_string(i);
        TStreamData one;
        user.WriteToStream(one);
        p.WriteStream(one);
      }
    });
  };
  ASSERT_EQ(save(10, 2, 2).Reply().Result, kResultOk);
  // Only the RefType 0 rows of container 10 are replaced. Container 13's row and the team row
  // (RefType 1) stay.
  EXPECT_EQ(
      Rows("select RefNo, RefType, UserNo, Permission from tblPrjUsers order by RefNo, RefType, UserNo"),
      "10|0|50|new0\n10|0|51|new1\n10|1|40|a team\n13|0|40|other\n");
  // Saving permissions also stamps the project's UsersDate.
  EXPECT_EQ(Count("select count(*) from tblProject where No=3 and UsersDate is not null"), 1);

  const std::string before = Snapshot();
  EXPECT_EQ(save(-1, 1, 1).Reply().Result, kResultFailed) << "-1 would name every row";
  EXPECT_EQ(save(10, 1000, 1).Reply().Result, kResultFailed) << "more than the request holds";
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ContainerRequestTest, MiniTreeIsSetPerContainerAndClearedPerProject) {
  const auto set = [&](std::vector<int32_t> containers, bool value) {
    return Run(SUB_PRJ_SET_MINI_TREE, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteBoolean("VALUE", value);
      p.WriteInteger("CNT", static_cast<int32_t>(containers.size()));
      for (const int32_t no : containers) p.WriteInteger(no);
    });
  };
  ASSERT_EQ(set({10, 12}, true).Reply().Result, kResultOk);
  EXPECT_EQ(Rows("select No from tblTask where MiniTree='T' order by No"), "10\n12\n");
  // 11 exists, but 99 does not, so 11 is not set either.
  EXPECT_EQ(set({11, 99}, true).Reply().Result, kResultFailed);
  EXPECT_EQ(Rows("select No from tblTask where MiniTree='T' order by No"), "10\n12\n") << "all or nothing";
  // Clearing by project removes every MiniTree mark of project 3 in one request.
  ASSERT_EQ(Run(SUB_PRJ_CLEAR_MINI_TREE, [](TStreamData& p) { p.WriteInteger("PRJNO", 3); }).Reply().Result,
            kResultOk);
  EXPECT_EQ(Count("select count(*) from tblTask where MiniTree='T'"), 0);
}

TEST_F(ContainerRequestTest, ReorderTopTaskDropsTheQueueOrdersOfEachPair) {
  SeedSideRows(3, 3, 12, "a\\", "0|12|");
  SeedSideRows(3, 3, 13, "b\\", "0|13|");
  // CNT, then one unkeyed project and container per pair.
  ASSERT_EQ(Run(SUB_PRJ_REORDER_TOP_TASK,
                [](TStreamData& p) {
                  p.WriteInteger("CNT", 1);
                  p.WriteInteger(3);
                  p.WriteInteger(12);
                })
                .Reply()
                .Result,
            kResultOk);
  // The queue rows tied to container 12 are gone, and those of 13 stay.
  EXPECT_EQ(Rows("select UserNo, TaskNo, ParentTaskNo from tblMyTaskQueueOrder order by UserNo, TaskNo"),
            "40|13|0\n41|1013|13\n");
}

TEST_F(ContainerRequestTest, DelAllDataRemovesTheFilesOfAProjectThatIsGoneOrDisabled) {
  // Folders for container 31 and for the project logs of project 5, for 12 of project 3, and for
  // 70 of group 7.
  SeedLogFolder(3, 5, 31);
  SeedLogFolder(3, 5, 0);
  SeedLogFolder(3, 3, 12);
  SeedLogFolder(7, 7, 70);
  const auto wipe = [&](int32_t project, int32_t group) {
    return Run(SUB_PRJ_DEL_ALL_DATA, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", project);
      p.WriteInteger("PARENT", group);
    });
  };
  const std::string files = Files();
  // Project 5 is still enabled, so its files stay.
  EXPECT_EQ(wipe(5, 3).Reply().Result, kResultFailed) << "an enabled project";
  Exec("update tblProject set ProjEnabled='F' where No in (5, 7)");
  EXPECT_EQ(wipe(5, 7).Reply().Result, kResultFailed) << "a group that is not the project's";
  // Project 3 is disabled nowhere in this test, so group 3 still has an enabled project.
  EXPECT_EQ(wipe(3, 3).Reply().Result, kResultFailed) << "its group has an enabled project";
  EXPECT_EQ(Files(), files);

  // Project 5 is now disabled and named with its own group, 3.
  ASSERT_EQ(wipe(5, 3).Reply().Result, kResultOk);
  EXPECT_EQ(Files().find("3/31"), std::string::npos) << Files();
  // The project's own log folder goes too, not only its containers.
  EXPECT_EQ(Files().find("3/P5"), std::string::npos) << "the project's own logs too";
  EXPECT_NE(Files().find("3/12/1"), std::string::npos) << "the main project's containers stay";
  // The wiped container is logged as deleted, so clients of group 3 learn of it.
  EXPECT_EQ(Rows("select PrjNo, PNo, TaskNo, DelType from tblDeletedTaskLog"), "5|3|31|T\n");

  Exec("delete from tblProject where No=7");
  // Project 7 has no row anymore, so its group's folder can be wiped whole.
  ASSERT_EQ(wipe(7, 7).Reply().Result, kResultOk);
  EXPECT_EQ(Files().find("7/"), std::string::npos) << Files();
  Exec("delete from tblProject where No=5");
  // With its row gone, project 5 cannot be checked against group 3 and is refused.
  EXPECT_EQ(wipe(5, 3).Reply().Result, kResultFailed) << "a sub-project without a row cannot be checked";
}

}  // namespace
}  // namespace ksl
