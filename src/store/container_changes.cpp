/*
 * Writes what one container change leaves behind, inside the caller's transaction. An announced
 * change writes a change-log row and the requester's read marks, and every change then gets its
 * history entry. HistoryLines renders only the content lines for a given property set.
 */
#include "store/container_changes.h"

#include "records/task.h"
#include "store/containers.h"
#include "store/history.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {

bool ContainerChanged(StoreTx& tx, const ContainerChange& change) {
  TDBControl& db = tx.Db();
  if (change.announce) {
    TTaskChangeLogData row;
    row.PrjNo = change.ref.project;
    row.TaskNo = change.ref.container;
    if (change.as) {
      row.TaskName = change.as->name;
      row.Address = change.as->place.address;
      row.AddrNos = change.as->place.addr_nos;
      row.OwnerNo = change.as->owner.no;
      row.IsGroupOwner = change.as->owner.group;
    } else if (TTaskAddrProc addresses; !addresses.ChangeAddress(db, row)) {
      return false;
    }
    row.ChangeDate = change.date;
    WriteChangeLog(db, row, change.user_no);
    // With no logs named, the read mark goes on the container. Otherwise there is one mark per log
    // and none on the container itself.
    if (change.logs.empty()) {
      SetReadMark(db, change.user_no, change.ref, change.date);
    } else {
      for (const int32_t log : change.logs)
        SetReadMark(db, change.user_no, LogRef{change.ref, log}, change.date);
    }
  }
  TTaskHistoryLog entry;
  entry.UserID = change.user_id;
  entry.CDate = change.date;
  entry.Content = change.history;
  AddHistory(tx, change.ref, entry);
  return true;
}

std::string HistoryLines(const ChangeSet& changes, const TTaskInfoData& task) {
  TTaskHistoryLog entry;
  // An empty user and a default date are passed because only the entry's content lines are used.
  entry.HistoryText("", changes, DateTime(), task);
  return entry.Content;
}

}  // namespace ksl
