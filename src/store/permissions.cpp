/*
 * Reads and writes project permission rows in tblPrjUsers through parameterised statements. The
 * only text spliced into a statement is ReadUserPermissions' project list, which NumberListSql
 * rebuilds from integers. PrjUserOf reads the five shared columns from an offset, so the same
 * reader serves queries with and without a leading PrjNo. MovePrjUsers relies on kMovedTable
 * having been filled for the current move.
 */
#include "store/permissions.h"

#include <string>

#include "db/dbcontrol.h"
#include "store/move_set.h"
#include "store/number_list.h"

namespace ksl {
namespace {

// The row from the columns RefNo, RefType, UserNo, Type, Permission starting at `first`.
TPrjUser PrjUserOf(const DbRow& row, int first) {
  TPrjUser user;
  user.RefNo = row[first].AsInteger();
  user.RefType = static_cast<uint8_t>(row[first + 1].AsInteger());
  user.UserNo = row[first + 2].AsInteger();
  user.Type = static_cast<int8_t>(row[first + 3].AsInteger());
  user.Permission = row[first + 4].AsString();
  return user;
}

}  // namespace

std::vector<TPrjUser> ReadProjectUsers(TDBControl& db, int32_t project) {
  db.SetSQL("select RefNo, RefType, UserNo, Type, Permission from tblPrjUsers where PrjNo=:PRJNO");
  db.SetParam("PRJNO", project);
  std::vector<TPrjUser> rows;
  db.ForEachRow([&rows](const DbRow& row) { rows.push_back(PrjUserOf(row, 0)); });
  return rows;
}

std::vector<ProjectPermission> ReadUserPermissions(TDBControl& db, const std::vector<int32_t>& projects,
                                                   int32_t user) {
  db.SetSQL("select PrjNo, RefNo, RefType, UserNo, Type, Permission from tblPrjUsers");
  db.AddSQL("where PrjNo in (" + NumberListSql(projects) + ")");
  // Rows of any Type other than single user reach everyone; single-user rows count only when they
  // are this user's. An empty project list becomes "in (NULL)" and returns nothing.
  db.AddSQL("and ((Type<>:TYPE_USER) or (UserNo=:USERNO and Type=:TYPE_USER))");
  db.AddSQL("order by PrjNo, RefNo");
  db.SetParam("TYPE_USER", int32_t{kPrjUserSingle});
  db.SetParam("USERNO", user);
  std::vector<ProjectPermission> rows;
  db.ForEachRow([&rows](const DbRow& row) { rows.push_back({row[0].AsInteger(), PrjUserOf(row, 1)}); });
  return rows;
}

void DeleteTeamRows(TDBControl& db, int32_t team) {
  // No PrjNo condition, so the team's rows go in every project.
  db.SetSQL("delete from tblPrjUsers where RefNo=:REFNO and RefType=:REF_TYPE");
  db.SetParam("REFNO", team);
  db.SetParam("REF_TYPE", int32_t{kRefTeam});
  db.ExecSQL();
}

void DeleteMemberRows(TDBControl& db, int32_t user) {
  db.SetSQL("delete from tblPrjUsers where RefNo=:REFNO and RefType=:REF_TYPE");
  db.SetParam("REFNO", user);
  db.SetParam("REF_TYPE", int32_t{kRefMember});
  db.ExecSQL();
}

int64_t DeleteItemUsers(TDBControl& db, const PermissionItem& item) {
  db.SetSQL("delete from tblPrjUsers where PrjNo=:PRJNO and RefNo=:REFNO and RefType=:REF_TYPE");
  db.SetParam("PRJNO", item.project);
  db.SetParam("REFNO", item.ref_no);
  db.SetParam("REF_TYPE", int32_t{item.ref_type});
  // Returns the row count that ExecSQL reports for the delete.
  return db.ExecSQL();
}

void InsertPrjUser(TDBControl& db, int32_t project, const TPrjUser& row) {
  db.SetSQL("insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission)");
  db.AddSQL("values (:PRJNO, :REFNO, :REF_TYPE, :USERNO, :TYPE, :PERMIT)");
  db.SetParam("PRJNO", project);
  db.SetParam("REFNO", row.RefNo);
  db.SetParam("REF_TYPE", int32_t{row.RefType});
  db.SetParam("USERNO", row.UserNo);
  db.SetParam("TYPE", int32_t{row.Type});
  db.SetParam("PERMIT", row.Permission);
  db.ExecSQL();
}

void TouchUsersDate(TDBControl& db, int32_t project, DateTime date) {
  db.SetSQL("update tblProject set UsersDate=:NOW where No=:PRJNO");
  db.SetParam("NOW", date);
  db.SetParam("PRJNO", project);
  db.ExecSQL();
}

// Joins each row with RefNo equal to a moved OldNo, but only container rows of the source project
// change. Team and member rows that share such a number are left alone. Each matching row takes
// the target project and the container's NewNo.
void MovePrjUsers(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblPrjUsers u join ") + kMovedTable + " m on u.RefNo=m.OldNo");
  db.AddSQL("set u.PrjNo=:NEW_PRJNO, u.RefNo=m.NewNo");
  db.AddSQL("where u.PrjNo=:SRC_PRJ and u.RefType=:REF_TYPE");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.SetParam("REF_TYPE", int32_t{kRefContainer});
  db.ExecSQL();
}

}  // namespace ksl
