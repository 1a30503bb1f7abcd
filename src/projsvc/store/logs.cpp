/*
 * Runs the tblTaskLog statements for one container: counting its logs, issuing a fresh log number,
 * deleting its logs and repointing them after a move. Each function sets its statement on the
 * given TDBControl, binds PRJNO and TASKNO from the ContainerRef and runs it at once.
 */
#include "projsvc/store/logs.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "db/dbcontrol.h"
#include "projsvc/store/log_store.h"
#include "projsvc/store/move_set.h"
#include "projsvc/store/store.h"

namespace ksl {

int32_t CountLogs(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("select count(*) from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  // With no row the count reads as 0, and the 64-bit count is narrowed to int32_t.
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

int32_t AllocateLogNo(StoreTx& tx, const TLogStore& layout, const ContainerRef& ref) {
  TDBControl& db = tx.Db();
  // The select locks the container's row until the transaction ends, so two allocations for one
  // container queue here. The value read only proves the row exists.
  if (ref.IsProject()) {
    db.SetSQL("select No from tblProject where No=:PRJNO for update");
  } else {
    db.SetSQL("select No from tblTask where PrjNo=:PRJNO and No=:TASKNO for update");
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
  if (!db.ReadInt64()) throw DbError("Container " + ToString(ref) + " has no row");

  db.SetSQL("select max(No) from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  // max(No) is null for a container without logs, which gives in_use 0.
  const int64_t in_use = db.ReadInt64().value_or(0);
  // IssueNextNumber weighs in_use against the container folder's record, so a number freed by
  // deletion is not handed out again.
  return IssueNextNumber(layout.ContainerDir(ref), in_use, "container " + ToString(ref));
}

int64_t DeleteContainerLogs(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  // ExecSQL's affected-row count is the number of logs removed, 0 for an empty container.
  return db.ExecSQL();
}

void MoveLogs(TDBControl& db, const MoveSet& move) {
  // Only logs of the source project whose TaskNo matches an OldNo in the moved table change. Each
  // takes the target project and the paired NewNo, so it follows its container into the new
  // numbering.
  db.SetSQL(std::string("update tblTaskLog l join ") + kMovedTable + " m on l.TaskNo=m.OldNo");
  db.AddSQL("set l.PrjNo=:NEW_PRJNO, l.TaskNo=m.NewNo where l.PrjNo=:SRC_PRJ");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

}  // namespace ksl
