/*
 * Writes a container's change-log row and appends its history entries. WriteChangeLog is an
 * insert-or-update, so a repeat call overwrites every column of the existing row except its key.
 * AddHistory numbers entries per container from the highest one stored, under a row lock that
 * holds only inside the caller's transaction.
 */
#include "projsvc/store/history.h"

#include "db/dbcontrol.h"
#include "projsvc/store/store.h"
#include "records/history.h"
#include "records/task.h"

namespace ksl {

void WriteChangeLog(TDBControl& db, const TTaskChangeLogData& record, int32_t user_no) {
  db.SetSQL("insert into tblTaskChangeLog (PrjNo, TaskNo, TaskOwnerNo, IsGroupOwner");
  db.AddSQL(",TaskName, Address, AddrNos, ChangeDate, UserNo)");
  db.AddSQL("values (:PRJNO, :TASKNO, :TASKOWNER, :GRPOWNER, :TASKNAME, :ADDR, :ADDR_NO, :CDATE, :USERNO)");
  // When the key clashes with an existing row, every non-key column takes the new values, which
  // keeps one row per container.
  db.AddSQL("on duplicate key update TaskOwnerNo=values(TaskOwnerNo), IsGroupOwner=values(IsGroupOwner)");
  db.AddSQL(",TaskName=values(TaskName), Address=values(Address), AddrNos=values(AddrNos)");
  db.AddSQL(",ChangeDate=values(ChangeDate), UserNo=values(UserNo)");
  db.SetParam("PRJNO", record.PrjNo);
  db.SetParam("TASKNO", record.TaskNo);
  db.SetParam("TASKOWNER", record.OwnerNo);
  db.SetParam("GRPOWNER", record.IsGroupOwner);
  db.SetParam("TASKNAME", record.TaskName);
  db.SetParam("ADDR", record.Address);
  db.SetParam("ADDR_NO", record.AddrNos);
  db.SetParam("CDATE", record.ChangeDate);
  db.SetParam("USERNO", user_no);
  db.ExecSQL();
}

int32_t AddHistory(StoreTx& tx, const ContainerRef& ref, const TTaskHistoryLog& entry) {
  // An empty entry reads and locks nothing, so 0 never names a stored entry.
  if (entry.Content.empty()) return 0;
  TDBControl& db = tx.Db();
  db.SetSQL("select max(No) from tblTaskHistory");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO for update");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  // For example, with entries 1 to 4 stored the new entry is 5; with none stored, the empty max
  // reads as 0 and the entry gets 1.
  const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
  db.SetSQL("insert into tblTaskHistory (PrjNo, TaskNo, No, UserID, CDate, Content)");
  db.AddSQL("values (:PRJNO, :TASKNO, :NO, :USERID, :CDATE, :CONTENT)");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.SetParam("NO", no);
  db.SetParam("USERID", entry.UserID);
  db.SetParam("CDATE", entry.CDate);
  db.SetParam("CONTENT", entry.Content);
  db.ExecSQL();
  return no;
}

}  // namespace ksl
