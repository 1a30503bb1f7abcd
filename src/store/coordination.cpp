/*
 * Reads and writes the coordination view's teams, memberships and queue orders through a borrowed
 * TDBControl. Each function sets its statement with SetSQL and AddSQL, binds named parameters,
 * then runs it with ReadInt64, ExecSQL or ForEachRow. RenameTeam, MoveTeamMember and
 * UpdateQueueOrder first probe for the row and return false without writing when it is absent.
 * AddTeamMember and SaveQueueOrder instead let "on duplicate key update" turn a repeat into an
 * update. Deleting a team or a member also calls DeleteTeamRows or DeleteMemberRows for the rows
 * tied to that number.
 */
#include "store/coordination.h"

#include <climits>
#include <string>

#include "db/dbcontrol.h"
#include "store/number_list.h"
#include "store/permissions.h"
#include "store/store.h"

namespace ksl {

// Columns are read by position in the select, 0 as No and 1 as Name, and the rows arrive sorted by
// team number.
std::vector<TTeamData> ReadTeams(TDBControl& db) {
  db.SetSQL("select No, Name from tblTeam order by No");
  std::vector<TTeamData> teams;
  db.ForEachRow([&teams](const DbRow& row) {
    TTeamData team;
    team.TeamNo = row[0].AsInteger();
    team.TeamName = row[1].AsString();
    teams.push_back(std::move(team));
  });
  return teams;
}

std::vector<TTeamMemberData> ReadTeamMembers(TDBControl& db) {
  db.SetSQL("select TeamNo, MemberNo from tblTeamMember order by TeamNo, MemberNo");
  std::vector<TTeamMemberData> members;
  db.ForEachRow([&members](const DbRow& row) {
    TTeamMemberData member;
    // Column 0 is TeamNo and column 1 is MemberNo, in the select's order, so the list comes out
    // grouped by team.
    member.TeamNo = row[0].AsInteger();
    member.MemberNo = row[1].AsInteger();
    members.push_back(member);
  });
  return members;
}

int32_t AddTeam(StoreTx& tx, const std::string& name) {
  TDBControl& db = tx.Db();
  // Teams belong to the coordination project: its row serialises new teams
  // across processes; the last team row's lock covers a database without it.
  db.SetSQL("select No from tblProject where No=:COORD_PRJNO for update");
  db.SetParam("COORD_PRJNO", kCoordinationProject);
  // The read only takes the lock and its value is discarded; a database without the coordination
  // row locks nothing here.
  db.ReadInt64();
  db.SetSQL("select No from tblTeam order by No desc limit 1 for update");
  // Locks the current highest team row, so a concurrent AddTeam in another transaction waits
  // before it computes its own maximum.
  db.ReadInt64();
  // The next number is one above the highest of three sources: team rows, memberships and team
  // permission rows. Coalesce turns each empty source into 0, so an empty database yields 0 and
  // the first team gets 1. For example, max No 4, max TeamNo 7 and max RefNo 5 give 8.
  db.SetSQL("select greatest(coalesce((select max(No) from tblTeam), 0),");
  db.AddSQL("coalesce((select max(TeamNo) from tblTeamMember), 0),");
  db.AddSQL("coalesce((select max(RefNo) from tblPrjUsers where RefType=:REF_TYPE), 0))");
  db.SetParam("REF_TYPE", int32_t{kRefTeam});
  const int64_t highest = db.ReadInt64().value_or(0);
  // Checked before the cast, so highest + 1 stays within int32. A highest of 2147483646 still
  // yields 2147483647.
  if (highest >= INT32_MAX) throw DbError("The team numbers are used up");
  const auto no = static_cast<int32_t>(highest + 1);
  db.SetSQL("insert into tblTeam (No, Name) values (:NO, :TEAMNAME)");
  db.SetParam("NO", no);
  db.SetParam("TEAMNAME", name);
  db.ExecSQL();
  return no;
}

bool RenameTeam(TDBControl& db, int32_t team, const std::string& name) {
  db.SetSQL("select 1 from tblTeam where No=:NO");
  db.SetParam("NO", team);
  // An empty result means the team has no row, so the function returns false before any update
  // runs.
  if (!db.ReadInt64()) return false;
  db.SetSQL("update tblTeam set Name=:NAME where No=:NO");
  db.SetParam("NAME", name);
  db.SetParam("NO", team);
  db.ExecSQL();
  return true;
}

void DeleteTeam(TDBControl& db, int32_t team) {
  db.SetSQL("delete from tblTeam where No=:TEAM_NO");
  db.SetParam("TEAM_NO", team);
  db.ExecSQL();
  // The memberships of the team stay. AddTeam's maximum over tblTeamMember keeps this number from
  // being handed out again.
  DeleteTeamRows(db, team);
}

void AddTeamMember(TDBControl& db, const Membership& member) {
  db.SetSQL("insert into tblTeamMember (TeamNo, MemberNo) values (:TEAMNO, :MEMBERNO)");
  // A key clash rewrites TeamNo with the new team, so adding an existing membership updates it
  // instead of failing.
  db.AddSQL("on duplicate key update TeamNo=values(TeamNo)");
  db.SetParam("TEAMNO", member.team);
  db.SetParam("MEMBERNO", member.user);
  db.ExecSQL();
}

bool MoveTeamMember(TDBControl& db, const Membership& member) {
  db.SetSQL("select 1 from tblTeamMember where MemberNo=:MEMBERNO");
  db.SetParam("MEMBERNO", member.user);
  // A user with no membership row returns false, and no row is created.
  if (!db.ReadInt64()) return false;
  db.SetSQL("update tblTeamMember set TeamNo=:TEAMNO where MemberNo=:MEMBERNO");
  db.SetParam("TEAMNO", member.team);
  db.SetParam("MEMBERNO", member.user);
  db.ExecSQL();
  return true;
}

int64_t CountOwnTasks(TDBControl& db, int32_t user) {
  db.SetSQL("select count(*) from tblTask");
  // IsGroupOwner bound to false limits the count to tasks the user owns directly in the
  // coordination project, not ones owned as a group.
  db.AddSQL("where PrjNo=:COORD_PRJNO and OwnerNo=:USERNO and IsGroupOwner=:NO_GROUP");
  db.SetParam("COORD_PRJNO", kCoordinationProject);
  db.SetParam("NO_GROUP", false);
  db.SetParam("USERNO", user);
  // A count query always returns a row, so value_or(0) only covers a missing result.
  return db.ReadInt64().value_or(0);
}

void RemoveTeamMember(TDBControl& db, int32_t user) {
  db.SetSQL("delete from tblTeamMember where MemberNo=:MEMBERNO");
  db.SetParam("MEMBERNO", user);
  db.ExecSQL();
  // The membership row goes first, then the permission rows that refer to the user as a member.
  DeleteMemberRows(db, user);
}

std::vector<QueueOrder> ReadQueueOrders(TDBControl& db, const std::vector<int32_t>& users) {
  db.SetSQL("select UserNo, PrjNo, TaskNo, OrderNo, ParentTaskPrjNo, ParentTaskNo");
  // NumberListSql's text is spliced into the statement as the in-list rather than bound as a
  // parameter.
  db.AddSQL("from tblMyTaskQueueOrder where UserNo in (" + NumberListSql(users) + ")");
  db.AddSQL("order by UserNo, PrjNo, TaskNo");
  std::vector<QueueOrder> rows;
  db.ForEachRow([&rows](const DbRow& row) {
    QueueOrder q;
    q.user = row[0].AsInteger();
    // Group is 0 in both refs because the table stores only the project and container numbers.
    q.task = {0, row[1].AsInteger(), row[2].AsInteger()};
    q.order = row[3].AsInteger();
    q.parent = {0, row[4].AsInteger(), row[5].AsInteger()};
    rows.push_back(q);
  });
  return rows;
}

namespace {

// Binds the six names that both the insert and the update use. The update needs ORDERNO and the
// parent pair in its set clause, and the key trio in its where clause.
void BindQueueOrder(TDBControl& db, const QueueOrder& row) {
  db.SetParam("USERNO", row.user);
  db.SetParam("PRJNO", row.task.project);
  db.SetParam("TASKNO", row.task.container);
  db.SetParam("ORDERNO", row.order);
  db.SetParam("PARENT_TASKPRJNO", row.parent.project);
  db.SetParam("PARENT_TASKNO", row.parent.container);
}

}  // namespace

void SaveQueueOrder(TDBControl& db, const QueueOrder& row) {
  db.SetSQL("insert into tblMyTaskQueueOrder");
  db.AddSQL("(UserNo, PrjNo, TaskNo, OrderNo, ParentTaskPrjNo, ParentTaskNo)");
  db.AddSQL("values (:USERNO, :PRJNO, :TASKNO, :ORDERNO, :PARENT_TASKPRJNO, :PARENT_TASKNO)");
  // On an existing user, project and task key, only the order and the parent pair change.
  db.AddSQL("on duplicate key update OrderNo=values(OrderNo), ParentTaskPrjNo=values(ParentTaskPrjNo),");
  db.AddSQL("ParentTaskNo=values(ParentTaskNo)");
  BindQueueOrder(db, row);
  db.ExecSQL();
}

bool UpdateQueueOrder(TDBControl& db, const QueueOrder& row) {
  db.SetSQL("select 1 from tblMyTaskQueueOrder where UserNo=:USERNO and PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("USERNO", row.user);
  db.SetParam("PRJNO", row.task.project);
  db.SetParam("TASKNO", row.task.container);
  // A missing row returns false, so this never inserts.
  if (!db.ReadInt64()) return false;
  db.SetSQL("update tblMyTaskQueueOrder");
  db.AddSQL("set OrderNo=:ORDERNO, ParentTaskPrjNo=:PARENT_TASKPRJNO, ParentTaskNo=:PARENT_TASKNO");
  db.AddSQL("where UserNo=:USERNO and PrjNo=:PRJNO and TaskNo=:TASKNO");
  // USERNO, PRJNO and TASKNO are bound again because the update is a new statement after the
  // probe.
  BindQueueOrder(db, row);
  db.ExecSQL();
  return true;
}

}  // namespace ksl
