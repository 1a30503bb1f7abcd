/*
 * Writes, moves and deletes the side rows that follow a container: its change-log row, its
 * numbered history entries, users' queue orders and repository prefix rows. Single-container
 * functions match rows by project and container number. The Move* functions update in one
 * statement by joining the move's table (kMovedTable) on the old container number, limited to the
 * source project, so only containers listed in that table follow a move. History numbers continue
 * from the container's current highest number, under the change's lock in AddHistory and inside
 * one insert-select in AddMoveHistory.
 */
#include "store/history.h"

#include <string>

#include "db/dbcontrol.h"
#include "records/history.h"
#include "records/task.h"
#include "store/containers.h"
#include "store/move_set.h"
#include "store/store.h"

namespace ksl {

// When the insert clashes with an existing key, every column but PrjNo and TaskNo is overwritten
// from the new values, so repeated writes for one container replace its row instead of failing.
void WriteChangeLog(TDBControl& db, const TTaskChangeLogData& record, int32_t user_no) {
  db.SetSQL("insert into tblTaskChangeLog (PrjNo, TaskNo, TaskOwnerNo, IsGroupOwner");
  db.AddSQL(",TaskName, Address, AddrNos, ChangeDate, UserNo)");
  db.AddSQL("values (:PRJNO, :TASKNO, :TASKOWNER, :GRPOWNER, :TASKNAME, :ADDR, :ADDR_NO, :CDATE, :USERNO)");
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

// Only project and container are set here; ChangeAddress fills the rest from the database. The
// date is assigned after it, so the caller's date is the one stored.
bool WriteContainerChange(TDBControl& db, const ContainerRef& ref, DateTime date, int32_t user_no) {
  TTaskChangeLogData change;
  change.PrjNo = ref.project;
  change.TaskNo = ref.container;
  TTaskAddrProc addresses;
  if (!addresses.ChangeAddress(db, change)) return false;
  change.ChangeDate = date;
  WriteChangeLog(db, change, user_no);
  return true;
}

void DeleteChangeLogRow(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblTaskChangeLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

// INSTR(...)=1 picks rows whose AddrNos starts with the old numbers path, and SUBSTRING keeps what
// follows that prefix. For example, an old path of 4 characters gives NO_LENTH 5, and a
// 7-character row keeps its last 3 characters behind the new path. Address is rewritten the same
// way from the old address length.
void MoveChangeLogAddresses(TDBControl& db, const PlaceChange& change) {
  db.SetSQL("update tblTaskChangeLog set PrjNo=:NEW_PRJNO");
  db.AddSQL(",Address=CONCAT(:NEW_ADDRESS, SUBSTRING(Address, :ADDR_LENTH))");
  db.AddSQL(",AddrNos=CONCAT(:NEW_ADDRNO, SUBSTRING(AddrNos, :NO_LENTH))");
  db.AddSQL("where PrjNo=:SRC_PRJNO and INSTR(AddrNos, :SRC_ADDRNO)=1");
  // The container itself is matched by its old number; its descendants still move.
  if (change.skip_self) {
    db.AddSQL("and TaskNo<>:TASKNO");
    db.SetParam("TASKNO", change.from.container);
  }
  db.SetParam("NEW_PRJNO", change.to.project);
  db.SetParam("NEW_ADDRESS", change.new_place.address);
  db.SetParam("ADDR_LENTH", static_cast<int32_t>(change.old_place.address.size() + 1));
  db.SetParam("NEW_ADDRNO", change.new_place.addr_nos);
  db.SetParam("NO_LENTH", static_cast<int32_t>(change.old_place.addr_nos.size() + 1));
  db.SetParam("SRC_PRJNO", change.from.project);
  db.SetParam("SRC_ADDRNO", change.old_place.addr_nos);
  db.ExecSQL();
}

// Each moved container gets its own new number and paths from its row in the move's table. Rows of
// other projects sharing an old number are left alone by the PrjNo filter.
void MoveChangeLogRows(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblTaskChangeLog c join ") + kMovedTable + " m on c.TaskNo=m.OldNo");
  db.AddSQL("set c.PrjNo=:NEW_PRJNO, c.TaskNo=m.NewNo, c.Address=m.NewAddress, c.AddrNos=m.NewAddrNos");
  // Without new_owner the owner columns keep their values.
  if (move.new_owner) db.AddSQL(",c.TaskOwnerNo=:NEW_OWNERNO, c.IsGroupOwner=:ISGROUP");
  db.AddSQL("where c.PrjNo=:SRC_PRJNO");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJNO", move.from.project);
  if (move.new_owner) {
    db.SetParam("NEW_OWNERNO", move.new_owner->no);
    db.SetParam("ISGROUP", move.new_owner->group);
  }
  db.ExecSQL();
}

int32_t AddHistory(StoreTx& tx, const ContainerRef& ref, const TTaskHistoryLog& entry) {
  // An empty entry returns before any lock or read, so it neither locks nor numbers anything.
  if (entry.Content.empty()) return 0;
  TDBControl& db = tx.Db();
  // The container's own row is the lock of its history numbers. A locking
  // read of the history rows would also lock the gap after them, up to
  // another container's rows: changes of unrelated containers, even of other
  // projects, would then wait for each other and deadlock. Only without a
  // container row are the history rows themselves locked.
  const bool row_locked = LockRowOf(tx, ref);
  db.SetSQL("select max(No) from tblTaskHistory");
  db.AddSQL(row_locked ? "where PrjNo=:PRJNO and TaskNo=:TASKNO"
                       : "where PrjNo=:PRJNO and TaskNo=:TASKNO for update");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  // With no history rows max(No) gives no value, so the first entry gets 1. With entries up to 4
  // the next one gets 5.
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

namespace ksl {

// Entries sharing a date come out highest number first.
std::vector<TTaskHistoryLog> ReadHistory(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("select No, UserID, CDate, Content from tblTaskHistory");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO order by CDate desc, No desc");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  std::vector<TTaskHistoryLog> entries;
  db.ForEachRow([&entries](const DbRow& row) {
    TTaskHistoryLog entry;
    entry.No = row[0].AsInteger();
    entry.UserID = row[1].AsString();
    entry.CDate = row[2].AsDateTime();
    entry.Content = row[3].AsString();
    entries.push_back(std::move(entry));
  });
  return entries;
}

// Returns the affected-row count from ExecSQL; 0 when the container had no history.
int64_t DeleteHistory(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblTaskHistory where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  return db.ExecSQL();
}

int64_t DeleteHistoryEntry(TDBControl& db, const ContainerRef& ref, int32_t no) {
  db.SetSQL("delete from tblTaskHistory where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:NO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.SetParam("NO", no);
  return db.ExecSQL();
}

// Entry numbers are kept, so a moved container's later entries continue its old numbering.
void MoveHistory(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblTaskHistory h join ") + kMovedTable + " m on h.TaskNo=m.OldNo");
  db.AddSQL("set h.PrjNo=:NEW_PRJNO, h.TaskNo=m.NewNo where h.PrjNo=:SRC_PRJ");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

// One entry is inserted per listed container whose History is not empty, numbered one above that
// container's highest entry in the target project (1 when it has none). Run before MoveHistory,
// the moved entries would not yet be counted and their numbers could repeat.
void AddMoveHistory(TDBControl& db, const MoveSet& move, const std::string& user_id, DateTime date) {
  db.SetSQL("insert into tblTaskHistory (PrjNo, TaskNo, No, UserID, CDate, Content)");
  db.AddSQL("select :PRJNO, m.NewNo, coalesce((select max(h.No) from tblTaskHistory h");
  db.AddSQL("where h.PrjNo=:PRJNO and h.TaskNo=m.NewNo), 0)+1, :USERID, :CDATE, m.History");
  db.AddSQL(std::string("from ") + kMovedTable + " m where m.History<>''");
  db.SetParam("PRJNO", move.to.project);
  db.SetParam("USERID", user_id);
  db.SetParam("CDATE", date);
  db.ExecSQL();
}

// Removes rows where the container is queued and rows queued under it as their parent.
void DeleteQueueOrders(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblMyTaskQueueOrder");
  db.AddSQL("where (PrjNo=:PRJNO and TaskNo=:TASKNO) or (ParentTaskPrjNo=:PRJNO and ParentTaskNo=:TASKNO)");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

// Two passes: the first renumbers rows of the moved containers themselves, the second rows whose
// parent moved. A row whose container and parent both moved is changed by both.
void MoveQueueOrders(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblMyTaskQueueOrder q join ") + kMovedTable + " m on q.TaskNo=m.OldNo");
  db.AddSQL("set q.PrjNo=:NEW_PRJNO, q.TaskNo=m.NewNo where q.PrjNo=:SRC_PRJ");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
  db.SetSQL(std::string("update tblMyTaskQueueOrder q join ") + kMovedTable + " m on q.ParentTaskNo=m.OldNo");
  db.AddSQL("set q.ParentTaskPrjNo=:NEW_PRJNO, q.ParentTaskNo=m.NewNo where q.ParentTaskPrjNo=:SRC_PRJ");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

// A row goes when either its container or its parent is a listed container of the source project.
void DeleteMovedQueueOrders(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("delete q from tblMyTaskQueueOrder q join ") + kMovedTable + " m");
  db.AddSQL(
      "on (q.PrjNo=:SRC_PRJ and q.TaskNo=m.OldNo) or (q.ParentTaskPrjNo=:SRC_PRJ and "
      "q.ParentTaskNo=m.OldNo)");
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

// The row is matched on the group too, via MainPrjNo.
void DeleteRepoTaskPrefix(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblRepoTaskPrefix where MainPrjNo=:MAINPRJNO and PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("MAINPRJNO", ref.group);
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

// Rows are found by source project alone, then given the target's group, project and new number.
void MoveRepoTaskPrefix(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblRepoTaskPrefix r join ") + kMovedTable + " m on r.TaskNo=m.OldNo");
  db.AddSQL("set r.MainPrjNo=:NEW_PNO, r.PrjNo=:NEW_PRJNO, r.TaskNo=m.NewNo where r.PrjNo=:SRC_PRJ");
  db.SetParam("NEW_PNO", move.to.group);
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

}  // namespace ksl
