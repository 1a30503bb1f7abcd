/*
 * Reads and writes the permission rows of tblPrjUsers: one project's list, the rows of one item,
 * single inserts, the project's UsersDate stamp and the repointing of container rows after a move.
 * A row is found by PrjNo, RefNo and RefType together, so the same RefNo with another RefType is a
 * different item.
 */
#include "projsvc/store/permissions.h"

#include <string>

#include "db/dbcontrol.h"
#include "projsvc/store/move_set.h"

namespace ksl {

std::vector<TPrjUser> ReadProjectUsers(TDBControl& db, int32_t project) {
  db.SetSQL("select RefNo, RefType, UserNo, Type, Permission from tblPrjUsers where PrjNo=:PRJNO");
  db.SetParam("PRJNO", project);
  std::vector<TPrjUser> rows;
  // Columns are read by position in select order, and RefType and Type are narrowed to their 8-bit
  // fields.
  db.ForEachRow([&rows](const DbRow& row) {
    TPrjUser user;
    user.RefNo = row[0].AsInteger();
    user.RefType = static_cast<uint8_t>(row[1].AsInteger());
    user.UserNo = row[2].AsInteger();
    user.Type = static_cast<int8_t>(row[3].AsInteger());
    user.Permission = row[4].AsString();
    rows.push_back(std::move(user));
  });
  return rows;
}

// Returns the rows removed, 0 when the item had none.
int64_t DeleteItemUsers(TDBControl& db, const PermissionItem& item) {
  db.SetSQL("delete from tblPrjUsers where PrjNo=:PRJNO and RefNo=:REFNO and RefType=:REF_TYPE");
  db.SetParam("PRJNO", item.project);
  db.SetParam("REFNO", item.ref_no);
  // The braces widen the uint8_t so the parameter binds as an integer, the same as in the insert
  // below.
  db.SetParam("REF_TYPE", int32_t{item.ref_type});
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

// Only rows with RefType kRefContainer move. Rows of other kinds in the source project keep their
// PrjNo and RefNo even when that RefNo equals a moved OldNo.
void MovePrjUsers(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblPrjUsers u join ") + kMovedTable + " m on u.RefNo=m.OldNo");
  db.AddSQL("set u.PrjNo=:NEW_PRJNO, u.RefNo=m.NewNo");
  db.AddSQL("where u.PrjNo=:SRC_PRJ and u.RefType=:REF_TYPE");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  // kRefContainer is widened to int32_t so the parameter binds as an integer, as in the other
  // statements here.
  db.SetParam("REF_TYPE", int32_t{kRefContainer});
  db.ExecSQL();
}

}  // namespace ksl
