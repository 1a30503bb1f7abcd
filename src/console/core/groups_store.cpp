/*
 * Runs the SQL for permission groups: the rows of tblRoleGroup (main rows, where No equals GrpNo,
 * and links), the memberships in tblRoleGroupUsers, and the group owner columns of tblTask and
 * tblProject. Changes that take more than one statement run inside one transaction, committed only
 * after the last statement. A throw before that point leaves the transaction uncommitted.
 */
#include "console/core/groups_store.h"

#include <algorithm>

#include "db/dbcontrol.h"

namespace ksl {

namespace {

constexpr int32_t kFirstGroupNo = 2;
constexpr const char* kUnassigned = "unassigned";

}  // namespace

std::vector<RoleGroupRow> ReadRoleGroups(TDBControl& db) {
  db.SetSQL("select No, GrpNo, PNo, Step, Name from tblRoleGroup order by Step, PNo, GrpNo");
  std::vector<RoleGroupRow> rows;
  db.ForEachRow([&rows](const DbRow& row) {
    rows.push_back(
        {row[0].AsInteger(), row[1].AsInteger(), row[2].AsInteger(), row[3].AsInteger(), row[4].AsString()});
  });
  return rows;
}

RoleGroupRow AddRoleGroup(TDBControl& db, const RoleGroupRow& row, int32_t floor) {
  return RunTransaction(db, [&]() -> RoleGroupRow {
    // "for update" locks the rows while the highest number is read, so two concurrent adds cannot
    // choose the same number.
    db.SetSQL("select Max(no) from tblRoleGroup for update");
    // `floor` lets a caller's highest issued number override the table's maximum. Example: Max(no)
    // 5 with floor 9 gives No 10; an empty table with floor 0 gives 2, because numbers 0 and 1
    // belong to the in-memory rows.
    const int64_t largest = std::max<int64_t>(db.ReadInt64().value_or(0), floor);
    RoleGroupRow stored = row;
    stored.No = static_cast<int32_t>(std::max<int64_t>(largest + 1, kFirstGroupNo));
    // A GrpNo of 0 asks for a new group, whose main row carries its own number; any other GrpNo
    // makes the row a link to that group.
    if (stored.GrpNo == 0) stored.GrpNo = stored.No;
    db.SetSQL("insert into tblRoleGroup (No,GrpNo,PNo,Step,Name) values (:NO,:GRP_No,:P_NO,:STEP,:NAME)");
    db.SetParam("NO", stored.No);
    db.SetParam("GRP_NO", stored.GrpNo);
    db.SetParam("P_NO", stored.PNo);
    db.SetParam("STEP", stored.Step);
    db.SetParam("NAME", stored.Name);
    db.ExecSQL();
    return stored;
  });
}

void MoveRoleGroup(TDBControl& db, int32_t no, int32_t parent, const std::vector<RoleGroupStep>& steps) {
  DbTransaction tx(db);
  // Only the moved row gets a new parent; the Step updates then re-number the depth of the moved
  // row and every row below it.
  db.SetSQL("update tblRoleGroup set PNo=:P_NO where No = :NO");
  db.SetParam("P_NO", parent);
  db.SetParam("NO", no);
  db.ExecSQL();
  for (const RoleGroupStep& step : steps) {
    db.SetSQL("update tblRoleGroup set Step =:STEP where No = :NO");
    db.SetParam("STEP", step.Step);
    db.SetParam("NO", step.No);
    db.ExecSQL();
  }
  tx.Commit();
}

void RenameRoleGroup(TDBControl& db, int32_t grp_no, const std::string& name) {
  DbTransaction tx(db);
  db.SetSQL("update tblRoleGroup set Name=:NAME where GrpNo = :GRP_NO");
  db.SetParam("NAME", name);
  db.SetParam("GRP_NO", grp_no);
  db.ExecSQL();
  // Tasks and projects owned by the group hold its name as text, so that text is renamed together
  // with the group's rows.
  for (const char* table : {"tblTask", "tblProject"}) {
    db.SetSQL(std::string("update ") + table +
              " set OwnerID=:NAME where IsGroupOwner=:YES_FLAG and OwnerNo = :GRP_NO");
    db.SetParam("NAME", name);
    db.SetParam("YES_FLAG", true);
    db.SetParam("GRP_NO", grp_no);
    db.ExecSQL();
  }
  tx.Commit();
}

void DeleteRoleGroupLink(TDBControl& db, int32_t no) {
  // The `GrpNo <> :NO` test restricts the delete to link rows; a main row's number never matches
  // it.
  db.SetSQL("delete from tblRoleGroup where No = :NO and GrpNo <> :NO");
  db.SetParam("NO", no);
  db.ExecSQL();
}

void DeleteRoleGroup(TDBControl& db, int32_t grp_no) {
  DbTransaction tx(db);
  // Memberships are deleted first, then every row carrying the group number (the main row and its
  // links).
  db.SetSQL("delete from tblrolegroupusers where GroupNo = :GRPNO");
  db.SetParam("GRPNO", grp_no);
  db.ExecSQL();
  db.SetSQL("delete from tblRoleGroup where GrpNo = :GRPNO");
  db.SetParam("GRPNO", grp_no);
  db.ExecSQL();
  // Items the group owned become unowned: owner number 0, the "unassigned" text, and the group
  // flag cleared.
  for (const char* table : {"tblTask", "tblProject"}) {
    db.SetSQL(std::string("update ") + table +
              " set OwnerNo=:OWNERNO, OwnerID=:OWNERID, IsGroupOwner=:NO_FLAG"
              " where IsGroupOwner=:YES_FLAG and OwnerNo=:GRPNO");
    db.SetParam("OWNERNO", 0);
    db.SetParam("OWNERID", kUnassigned);
    db.SetParam("NO_FLAG", false);
    db.SetParam("YES_FLAG", true);
    db.SetParam("GRPNO", grp_no);
    db.ExecSQL();
  }
  tx.Commit();
}

int AddGroupMembers(TDBControl& db, int32_t grp_no, const std::vector<int32_t>& users) {
  DbTransaction tx(db);
  int added = 0;
  for (const int32_t user : users) {
    // The key on (GroupNo, UserNo) keeps a user to one membership.
    db.SetSQL("insert ignore into tblRoleGroupUsers (GroupNo, UserNo) values (:GRPNO, :USERNO)");
    db.SetParam("GRPNO", grp_no);
    db.SetParam("USERNO", user);
    // The count adds up what each ExecSQL returns, so an insert the ignore clause skips adds
    // nothing if ExecSQL reports affected rows.
    added += static_cast<int>(db.ExecSQL());
  }
  tx.Commit();
  return added;
}

void RemoveGroupMembers(TDBControl& db, int32_t grp_no, const std::vector<int32_t>& users) {
  DbTransaction tx(db);
  for (const int32_t user : users) {
    db.SetSQL("delete from tblRoleGroupUsers where UserNo = :USERNO and GroupNo = :GRPNO");
    db.SetParam("USERNO", user);
    db.SetParam("GRPNO", grp_no);
    db.ExecSQL();
  }
  tx.Commit();
}

std::vector<std::pair<int32_t, int32_t>> ReadAllMemberships(TDBControl& db) {
  db.SetSQL("select GroupNo,UserNo from tblRoleGroupUsers order by GroupNo, UserNo");
  std::vector<std::pair<int32_t, int32_t>> rows;
  db.ForEachRow([&rows](const DbRow& row) { rows.emplace_back(row[0].AsInteger(), row[1].AsInteger()); });
  return rows;
}

}  // namespace ksl
