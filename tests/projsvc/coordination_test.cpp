// The coordination requests through the handler harness: the tree with its
// teams, the coordination containers of users and groups with read flags
// and queue orders, reordering and moving a user's queue, teams and members,
// and the permission rows a client loads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "projsvc/handlers/common.h"
#include "protocol/commands.h"
#include "records/project.h"
#include "records/task.h"
#include "records/team.h"
#include "store/containers.h"
#include "tree_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Fixture for the coordination requests: it seeds one project 0 holding four containers and sends
// each request through the handler harness, then reads either the reply stream or the tables to
// check the result.
class CoordinationTest : public test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Seeding needs the database the base SetUp prepares, so a fatal failure there skips it.
    if (HasFatalFailure()) return;
    // The coordination project: 80 "A" / 81 "B", 82 "C", 83 "D" at the top.
    testdb::SeedProject(db(), testdb::ProjectSeed(0, 0, "Coordinate"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 80, 0, "A").Order(3).Owner(12, false));
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 81, 80, "B").Order(1).Owner(12, false));
    // Container 82 is the one owned by 30 with the flag set, and the container test that asks for
    // group "30" lists 82, so this flag marks a group owner.
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 82, 0, "C").Order(2).Owner(30, true));
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 83, 0, "D").Order(1).Owner(13, false));
  }

  // Every request here is a CMD_COORDINATE packet; the returned outcome carries both the reply and
  // the handler's log, which failures print.
  HandlerOutcome Coordinate(uint16_t sub_command, const std::function<void(TStreamData&)>& fill) {
    return harness_->Run(CMD_COORDINATE, sub_command, fill);
  }
  // A team of -2 means "write no TEAM_NO field". The -2 is needed because -1 is one of the refused
  // values under test and 0 is a real team. The numbers follow CNT unnamed.
  HandlerOutcome Numbers(uint16_t sub_command, const std::vector<int32_t>& numbers, int32_t team = -2) {
    return Coordinate(sub_command, [&](TStreamData& p) {
      if (team != -2) p.WriteInteger("TEAM_NO", team);
      p.WriteInteger("CNT", static_cast<int32_t>(numbers.size()));
      for (const int32_t n : numbers) p.WriteInteger(n);
    });
  }
  // Rows renders each row as fields joined by '|' with a newline after each row, as in "5|Art\n".
  std::string Teams() { return Rows("select No, Name from tblTeam order by No"); }
  std::string Members() { return Rows("select TeamNo, MemberNo from tblTeamMember order by MemberNo"); }

  // A class-typed container list of the reply, as "project:number:read" items.
  static std::string TaskList(TStreamData& params, const char* key) {
    // Each item of the nested list is one TTeamTaskData, shown as, for example, "0:81:u@0|80| ":
    // project 0, container 81, unread, under address "0|80|".
    TStreamData list;
    params.ReadStream(key, list);
    const int32_t count = list.ReadInteger("CNT");
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      TTeamTaskData t;
      t.ReadFromStream(list);
      text += std::to_string(t.PrjNo) + ":" + std::to_string(t.No) + ":" + (t.IsRead ? "r" : "u") + "@" +
              t.TreeParentNos + " ";
    }
    // A leftover byte would mean the count and the items disagree.
    EXPECT_TRUE(list.AtEnd());
    return text;
  }
  // Each queue row is six integers: user, project, container, order, then parent project and
  // parent container, as in "12,3,11,2,0,80".
  static std::string Orders(TStreamData& params) {
    TStreamData orders;
    params.ReadStream("ORDERS", orders);
    const int32_t count = orders.ReadInteger("CNT");
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      for (int f = 0; f < 6; ++f) text += std::to_string(orders.ReadInteger()) + (f < 5 ? "," : " ");
    }
    return text;
  }

  // One reorder request. Each entry holds four integers. The move part is sent only when `moved`
  // is not empty.
  struct Reorder {
    std::vector<std::vector<int32_t>> entries;  // new (0/1), project, container, order
    int32_t target = -1;                        // with moved containers: the target's number
    // "0|" is the address of the top level, where target 0 sits.
    std::string target_nos = "0|";
    std::vector<int32_t> moved;
  };
  // The queue always belongs to user 12 under parent container 0/80.
  HandlerOutcome ReorderTask(const Reorder& r) {
    return Coordinate(SUB_COR_REORDER_TASK, [&](TStreamData& p) {
      p.WriteInteger("USER_NO", 12);
      p.WriteInteger("PARENT_TASKPRJNO", 0);
      p.WriteInteger("PARENT_TASKNO", 80);
      p.WriteInteger("CNT", static_cast<int32_t>(r.entries.size()));
      for (const auto& e : r.entries) {
        p.WriteBoolean(e[0] != 0);
        p.WriteInteger(e[1]);
        p.WriteInteger(e[2]);
        p.WriteInteger(e[3]);
      }
      p.WriteInteger("MOVED_COORD_TASK_CNT", static_cast<int32_t>(r.moved.size()));
      // With no moves the request ends after a zero count, so the target is never written.
      if (r.moved.empty()) return;
      TTaskAddrInfo target;
      target.No = r.target;
      target.AddrNos = r.target_nos;
      target.WriteToStream(p);
      for (const int32_t no : r.moved) {
        TTaskAddrInfo item;
        item.No = no;
        // The sent name is not used for the history text. The move history in the reorder test
        // shows the stored names "A" and "B".
        item.Name = "client's name";
        item.WriteToStream(p);
      }
    });
  }
};

// The tree reply holds three parts in turn: the permission rows, then the teams, then the team
// members.
TEST_F(CoordinationTest, TheTreeListsTeamZeroFirstThenTeamsMembersAndTheCoordinationRows) {
  const auto tree = [&] {
    // An empty fill sends the sub-command with no parameters.
    const HandlerOutcome out = Coordinate(SUB_COR_GET_TREE, {});
    EXPECT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData params = ReplyParams(out);
    TStreamData permissions;
    params.ReadStream("PERMISSIONS", permissions);
    std::string text = "perm:";
    const int32_t rows = permissions.ReadInteger();
    for (int32_t i = 0; i < rows; ++i) {
      TPrjUser u;
      u.ReadFromStream(permissions);
      text +=
          " " + std::to_string(u.RefNo) + "/" + std::to_string(u.RefType) + "/" + std::to_string(u.UserNo);
    }
    const int32_t teams = params.ReadInteger("TEAM_CNT");
    text += "\nteams:";
    for (int32_t i = 0; i < teams; ++i) {
      TTeamData t;
      t.ReadFromStream(params);
      text += " " + std::to_string(t.TeamNo) + " " + t.TeamName;
    }
    const int32_t members = params.ReadInteger("MEMBER_CNT");
    text += "\nmembers:";
    for (int32_t i = 0; i < members; ++i) {
      TTeamMemberData m;
      m.ReadFromStream(params);
      text += " " + std::to_string(m.TeamNo) + "/" + std::to_string(m.MemberNo);
    }
    EXPECT_TRUE(params.AtEnd());
    return text;
  };
  // With tblTeam empty, team 0 still comes first and carries the project's name.
  EXPECT_EQ(tree(), "perm:\nteams: 0 Coordinate\nmembers:");

  // Teams are inserted out of order, and the reply lists them by number.
  Exec("insert into tblTeam (No, Name) values (2, 'Two'), (1, 'One')");
  Exec("insert into tblTeamMember (TeamNo, MemberNo) values (2, 40), (1, 41), (2, 39)");
  // Only the project 0 row with RefType 1 reaches the reply. The project 3 row of the same user
  // does not.
  Exec(
      "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type) values (0, 1, 1, 40, 1), (3, 1, 0, 40, "
      "1)");
  // Members are ordered by team, then by member: 1/41 comes before 2/39 and 2/40.
  EXPECT_EQ(tree(), "perm: 1/1/40\nteams: 0 Coordinate 1 One 2 Two\nmembers: 1/41 2/39 2/40");
}

TEST_F(CoordinationTest, TeamsAndMembers) {
  // A membership left by a deleted team 4: the new team never inherits it.
  Exec("insert into tblTeamMember (TeamNo, MemberNo) values (4, 50)");
  const HandlerOutcome added =
      Coordinate(SUB_COR_NEW_TEAM, [](TStreamData& p) { p.WriteLongString("TEAMNAME", "Design"); });
  ASSERT_EQ(added.Reply().Result, kResultOk) << added.log;
  EXPECT_EQ(ReplyParams(added).ReadInteger("NO"), 5);
  ASSERT_EQ(Coordinate(SUB_COR_RENAME_TEAM,
                       [](TStreamData& p) {
                         p.WriteLongString("TEAMNAME", "Art");
                         p.WriteInteger("NO", 5);
                       })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(Teams(), "5|Art\n");

  ASSERT_EQ(Numbers(SUB_COR_ADD_MEMBER, {12, 13, 14}, 5).Reply().Result, kResultOk);
  // Member 13 keeps its single row, and member 50 moves from team 4 to team 5.
  ASSERT_EQ(Numbers(SUB_COR_ADD_MEMBER, {13, 50}, 5).Reply().Result, kResultOk)
      << "a member already there stays; one of another team comes over";
  EXPECT_EQ(Members(), "5|12\n5|13\n5|14\n5|50\n");
  // A move to team 0 is allowed. An unknown member is skipped without failing the request.
  ASSERT_EQ(Numbers(SUB_COR_MOVE_MEMBER, {14, 77}, 0).Reply().Result, kResultOk) << "77 has no membership";
  EXPECT_EQ(Members(), "5|12\n5|13\n0|14\n5|50\n");

  // 12 and 13 own coordination containers as users: kept without notice.
  Exec(
      "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type) values "
      "(0, 12, 2, 1, 1), (0, 14, 2, 1, 1), (0, 5, 1, 1, 1), (3, 14, 0, 1, 1)");
  // Only 14 loses its membership, because 12 and 13 own containers in project 0 (80/81 and 83).
  const HandlerOutcome removed = Numbers(SUB_COR_DETETE_MEMBER, {12, 13, 14});
  EXPECT_EQ(removed.Reply().Result, kResultOk) << removed.log;
  EXPECT_EQ(Members(), "5|12\n5|13\n5|50\n");
  // The RefType 2 row of 14 and the RefType 1 row of team 5 are checked here. The RefType 0 row in
  // project 3 uses 14 as a container number.
  EXPECT_EQ(Rows("select PrjNo, RefNo, RefType from tblPrjUsers order by PrjNo, RefType, RefNo"),
            "0|5|1\n0|12|2\n3|14|0\n")
      << "the member rows of 14 go; a container row with the same number stays";

  // Deleting a team removes its team row and its RefType 1 permission rows, while member rows
  // naming it remain.
  ASSERT_EQ(Numbers(SUB_COR_DETETE_TEAM, {5}).Reply().Result, kResultOk);
  EXPECT_EQ(Teams(), "");
  EXPECT_EQ(Count("select count(*) from tblPrjUsers where RefType=1"), 0);
  EXPECT_EQ(Members(), "5|12\n5|13\n5|50\n") << "memberships stay";
  EXPECT_EQ(
      ReplyParams(Coordinate(SUB_COR_NEW_TEAM, [](TStreamData& p) { p.WriteLongString("TEAMNAME", "X"); }))
          .ReadInteger("NO"),
      6)
      << "the deleted team's members still name 5";
}

// Each malformed request must fail, log an error and leave teams and members exactly as before.
TEST_F(CoordinationTest, TeamRequestsRefuseNumbersThatCouldMeanEveryRow) {
  Exec("insert into tblTeam (No, Name) values (1, 'One')");
  Exec("insert into tblTeamMember (TeamNo, MemberNo) values (1, 40)");
  const std::string before = Teams() + Members();
  const std::vector<std::pair<const char*, std::function<HandlerOutcome()>>> bad = {
      {"team -1",
       [&] {
         // A single bad number fails the whole request, so team 1 is not deleted either.
         return Numbers(SUB_COR_DETETE_TEAM, {1, -1});
       }},
      {"user -1", [&] { return Numbers(SUB_COR_DETETE_MEMBER, {-1}); }},
      {"team -1 of a move", [&] { return Numbers(SUB_COR_MOVE_MEMBER, {40}, -1); }},
      {"no team of an addition", [&] { return Numbers(SUB_COR_ADD_MEMBER, {40}); }},
      {"a count beyond the request",
       [&] {
         return Coordinate(SUB_COR_ADD_MEMBER, [](TStreamData& p) {
           p.WriteInteger("TEAM_NO", 1);
           p.WriteInteger("CNT", 99);
           p.WriteInteger(40);
         });
       }},
      {"a rename of team 0",
       [&] {
         return Coordinate(SUB_COR_RENAME_TEAM, [](TStreamData& p) {
           p.WriteLongString("TEAMNAME", "Z");
           p.WriteInteger("NO", 0);
         });
       }},
  };
  for (const auto& [what, run] : bad) {
    const HandlerOutcome out = run();
    EXPECT_EQ(out.Reply().Result, kResultFailed) << what;
    EXPECT_NE(out.log.find("[ERR] "), std::string::npos) << what;
  }
  EXPECT_EQ(Teams() + Members(), before);
}

TEST_F(CoordinationTest, PrjTasksListClassTypedContainersOfUsersAndGroupsWithReadFlagsAndQueues) {
  // Every container is made class-typed and changed an hour ago, so read marks are compared
  // against that time.
  Exec("update tblTask set UseClassID='T', LogDate=now() - interval 1 hour");
  Exec("update tblTask set UseClassID='F' where PrjNo=0 and No=83");
  Exec("update tblTask set OwnerNo=12, IsGroupOwner='F' where PrjNo=3 and No in (11, 13)");
  Exec("update tblTask set OwnerNo=30, IsGroupOwner='T' where PrjNo=7 and No=70");
  Exec("update tblTask set OwnerNo=12, IsGroupOwner='T' where PrjNo=5 and No=31");  // a group 12, not user 12
  // Changed 40 days ago, 3/13 is reported as read even though it has no mark.
  Exec("update tblTask set LogDate=now() - interval 40 day where PrjNo=3 and No=13");
  // Marks of the requester (12) and of someone else.
  Exec(
      "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) values "
      "(12, 0, 80, 0, now(), 'T'), (12, 3, 11, 0, now() - interval 2 hour, 'T'), (40, 0, 81, 0, now(), 'T'), "
      "(12, 7, 70, 5, now(), 'L')");
  // Only the queue rows of the requested users 12 and 13 come back, not user 40's row.
  Exec(
      "insert into tblMyTaskQueueOrder values (12, 3, 11, 2, 0, 80), (13, 0, 83, 1, 0, 0), (40, 0, 80, 1, 0, "
      "0)");
  // Deleted after the given date, container 84 appears in DELETED.
  Exec(
      "insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType) values "
      "(0, 0, 84, 0, now(), 'T')");

  const auto ask = [&](const std::string& users, const std::string& groups, DateTime since) {
    return Coordinate(SUB_COR_GET_PRJ_TASKS, [&](TStreamData& p) {
      p.WriteLongString("USERS", users);
      p.WriteLongString("GROUPS", groups);
      p.WriteDateTime("DEL_DATE", since);
    });
  };
  // The user list "12, 13" contains a space and is still accepted.
  const HandlerOutcome out = ask("12, 13", "30", DateTime::FromStamp14("20200101000000"));
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData params = ReplyParams(out);
  EXPECT_FALSE(params.ReadDateTime("NOW").IsZero());
  TStreamData deleted;
  params.ReadStream("DELETED", deleted);
  EXPECT_EQ(deleted.ReadInteger("CNT"), 1);
  EXPECT_EQ(deleted.ReadInteger(), 84);
  EXPECT_EQ(Orders(params), "12,3,11,2,0,80 13,0,83,1,0,0 ");
  EXPECT_EQ(TaskList(params, "COORD_TASKS"), "0:80:r@0| 0:82:u@0| 0:81:u@0|80| ")
      << "83 is not class-typed; 81 is marked by someone else only";
  EXPECT_EQ(TaskList(params, "PRJ_TASKS"), "3:13:r@0| 3:11:u@0|10| 7:70:u@0| ")
      << "13 is more than 30 days old; 11's mark is older than its change; 31 belongs to group 12";
  EXPECT_TRUE(params.AtEnd());

  // Empty lists and a zero date give empty lists and no deletions.
  const HandlerOutcome none = ask("", "", {});
  ASSERT_EQ(none.Reply().Result, kResultOk) << none.log;
  TStreamData empty = ReplyParams(none);
  TStreamData first_look;
  empty.ReadStream("DELETED", first_look);
  EXPECT_EQ(first_look.ReadInteger("CNT"), 0);
  EXPECT_EQ(Orders(empty), "");
  EXPECT_EQ(TaskList(empty, "COORD_TASKS"), "");

  // SQL text, a non-number and a negative number are each refused, whether sent as users or as
  // groups.
  for (const char* bad : {"12) or (1=1", "12,x", "-1"}) {
    EXPECT_EQ(ask(bad, "", {}).Reply().Result, kResultFailed) << bad;
    EXPECT_EQ(ask("", bad, {}).Reply().Result, kResultFailed) << bad;
  }
}

// ReserveClassTasks measures both queries before either is written. If the capacity has not
// changed after writing, the two lists fit into the room reserved for them.
TEST_F(CoordinationTest, PrjTasksReplyIsSizedBeforeItsListsAreWritten) {
  // Long texts and texts of NULL: writing both lists must then need no
  // larger buffer than the one reserved.
  Exec("update tblTask set UseClassID='T', OwnerNo=12, IsGroupOwner='F'");
  // NULL texts in one project and 20000-character texts in another must both be measured
  // correctly.
  Exec("update tblTask set FormulaFields=NULL where PrjNo=0");
  Exec("update tblTask set FormulaFields=repeat('f', 20000), Name=repeat('n', 1000) where PrjNo=3");
  ClassTaskQuery query;
  query.users = {12};
  query.reader = 12;
  ClassTaskQuery coordination = query;
  coordination.coordination = true;
  TStreamData reply;
  ReserveClassTasks(reply, db(), {coordination, query});
  const size_t room = reply.Stream().Bytes().capacity();
  WriteClassTasks(reply, "COORD_TASKS", db(), coordination, DateTime::Now());
  WriteClassTasks(reply, "PRJ_TASKS", db(), query, DateTime::Now());
  // The 20000-character fields make the reply larger than 40000 bytes.
  EXPECT_GT(reply.Size(), 40000u);
  EXPECT_EQ(reply.Stream().Bytes().capacity(), room) << "the lists outgrew the room measured for them";
}

TEST_F(CoordinationTest, ReorderWritesTheUsersQueueAndMovesCoordinationContainers) {
  Exec("insert into tblMyTaskQueueOrder values (12, 3, 11, 2, 0, 0)");
  Reorder queue;
  // The new 3/10 row is inserted. The entries 7 and then 9 for 3/11 both land on the single
  // existing row, which ends at 9. Both rows take the request's parent, 0/80.
  queue.entries = {{1, 3, 10, 5}, {0, 3, 11, 7}, {1, 3, 11, 9}};
  ASSERT_EQ(ReorderTask(queue).Reply().Result, kResultOk);
  EXPECT_EQ(
      Rows("select UserNo, PrjNo, TaskNo, OrderNo, ParentTaskPrjNo, ParentTaskNo from tblMyTaskQueueOrder "
           "order by TaskNo"),
      "12|3|10|5|0|80\n12|3|11|9|0|80\n")
      << "a new row for a container already queued updates the one row";

  // 81 (below 80) and 83 move to the top: orders 1 and 2; the others are pushed down by 2.
  Reorder move;
  // Target 0 with address "0|" is the top level.
  move.target = 0;
  move.moved = {81, 83};
  const HandlerOutcome out = ReorderTask(move);
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  // Containers 81 and 83 take orders 1 and 2. Container 80 moves from 3 to 5 and container 82 from
  // 2 to 4. Each now has TreeParent 0 and address "0|".
  EXPECT_EQ(Rows("select No, TreeParent, TreeParentNos, TreeOrder from tblTask where PrjNo=0 order by No"),
            "80|0|0||5\n81|0|0||1\n82|0|0||4\n83|0|0||2\n");
  EXPECT_EQ(Rows("select TaskNo, Content from tblTaskHistory where PrjNo=0 and UserID='alice'"),
            "81|Move : From \"Coordinate\\A\\B\\\"\r\n       To   \"Coordinate\\B\\\"\n")
      << "83 stays at the top level: its address does not change";

  // Into its own subtree: refused before any change, the queue rows included.
  const std::string before = Snapshot();
  Reorder into_own;
  into_own.entries = {{1, 3, 13, 1}};
  // Moving 81 into itself is refused, and its queue entry 3/13 is not written either.
  into_own.target = 81;
  into_own.target_nos = "0|81|";
  into_own.moved = {81};
  EXPECT_EQ(ReorderTask(into_own).Reply().Result, kResultFailed);
  Reorder stale_target = into_own;
  stale_target.target = 82;
  // Container 82 sits at the top, not under 80, so this address is out of date.
  stale_target.target_nos = "0|80|82|";
  EXPECT_EQ(ReorderTask(stale_target).Reply().Result, kResultItemMissing)
      << "the target is not where the client saw it";
  Reorder missing = into_own;
  missing.target = 0;
  missing.moved = {99};
  EXPECT_EQ(ReorderTask(missing).Reply().Result, kResultFailed);
  // A statement of the move fails: the queue rows written before it go too.
  Exec(
      "create trigger tFailHistory before insert on tblTaskHistory for each row "
      "signal sqlstate '45000' set message_text='refused'");
  Reorder failing = into_own;
  failing.target = 80;
  failing.target_nos = "0|80|";
  failing.moved = {82};
  const HandlerOutcome failed = ReorderTask(failing);
  // The trigger is dropped before anything else is checked, so no later statement runs into it.
  Exec("drop trigger tFailHistory");
  EXPECT_EQ(failed.Reply().Result, kResultFailed);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CoordinationTest, PermissionsListProjectsWithTheirServerAndTheRowsThatReachTheUser) {
  // Only server 1 exists, so project 7's server 9 has no row.
  testdb::SeedServer(db(), 1, 1, "10.0.0.5", 10102);
  Exec("update tblProject set ProjEnabled='F' where No=5");
  Exec("update tblProject set ProjSvrNo=9 where No=7");  // no such server row
  Exec(
      "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission) values "
      "(3, 10, 0, 12, 1, '1'), (3, 10, 0, 13, 1, '2'), (5, 2, 0, 30, 0, '3'), (7, 1, 0, 12, 1, '4'), "
      "(9, 1, 0, 12, 1, '5')");
  const auto ask = [&](bool permit, const std::string& projects) {
    return Coordinate(SUB_COR_GET_PERMISSION, [&](TStreamData& p) {
      p.WriteBoolean("PERMIT", permit);
      p.WriteShortString("PRJNOS", projects);
    });
  };
  const HandlerOutcome out = ask(true, "5,3,7");
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData params = ReplyParams(out);
  std::string text;
  const int32_t projects = params.ReadInteger("PRJCNT");
  for (int32_t i = 0; i < projects; ++i) {
    const int32_t no = params.ReadInteger();
    const int32_t group = params.ReadInteger();
    const std::string name = params.ReadShortString();
    const std::string address = params.ReadShortString();
    const int32_t port = params.ReadInteger();
    text += std::to_string(no) + "/" + std::to_string(group) + "/" + name + "/" + address + "/" +
            std::to_string(port) + "\n";
  }
  // Projects are listed by number. Project 3 shows its server's address and port, project 5 shows
  // an empty address and port 0, and project 7 is absent.
  EXPECT_EQ(text, "3/3/Alpha/10.0.0.5/10102\n5/3/Beta//0\n") << "7 has no server row; 5 is not enabled";
  const int32_t rows = params.ReadInteger("PERMITCNT");
  std::string permits;
  for (int32_t i = 0; i < rows; ++i) {
    permits += std::to_string(params.ReadInteger()) + ":";
    TPrjUser u;
    u.ReadFromStream(params);
    permits += u.Permission + " ";
  }
  // User 13's row and project 9's row (not asked for) are left out. Project 7's row stays even
  // though project 7 is missing from the project list.
  EXPECT_EQ(permits, "3:1 5:3 7:4 ") << "not user 13's row, nor a project that was not asked for";

  // With PERMIT false the reply has no PERMITCNT field, so reading it returns the default -1.
  TStreamData without = ReplyParams(ask(false, "3"));
  EXPECT_EQ(without.ReadInteger("PRJCNT"), 1);
  EXPECT_EQ(without.ReadInteger("PERMITCNT", -1), -1);
  // An SQL fragment in PRJNOS fails the request.
  EXPECT_EQ(ask(true, "3) or (1=1").Reply().Result, kResultFailed);
}

}  // namespace
}  // namespace ksl
