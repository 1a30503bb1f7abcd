/*
 * Keeps tblDeletedTaskLog, where each deleted container ('T') or log ('L') leaves one dated row,
 * and pages through those rows for clients. Recording first clears the item's earlier rows, then
 * inserts a fresh one stamped by the database clock. ReadRecords builds its select with
 * RecordsSelect from a scope filter, either as a page after a date or as the rows exactly at it.
 * DeletedSince orders a page, reverses it to newest first and, when the page is full, tops it up
 * with the rest of its last second.
 */
#include "store/deletions.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>

#include "db/dbcontrol.h"
#include "store/move_set.h"

namespace ksl {
namespace {

// Container records pass log 0. DelDate comes from the database's now(), not from the caller's
// clock.
void InsertRecord(TDBControl& db, const ContainerRef& at, int32_t log, const char* type) {
  db.SetSQL("insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType)");
  db.AddSQL("values (:PRJNO, :PNO, :TASKNO, :LOGNO, now(), :DELTYPE)");
  db.SetParam("PRJNO", at.project);
  db.SetParam("PNO", at.group);
  db.SetParam("TASKNO", at.container);
  db.SetParam("LOGNO", log);
  db.SetParam("DELTYPE", type);
  db.ExecSQL();
}

// Log records match on project and container; container records match only on the group stored as
// PNo.
constexpr const char* kLogScope = "d.DelType='L' and d.PrjNo=:PRJNO and d.TaskNo=:TASKNO";
constexpr const char* kContainerScope = "d.DelType='T' and d.PNo=:PNO";

// The select of a scope's records after :DELDATE (a page, oldest first), or
// with `on_date` exactly at it.
std::string RecordsSelect(const std::string& columns, const char* scope, bool on_date) {
  // With on_date false, the tail is "d.DelDate>:DELDATE order by d.DelDate limit 10". With true,
  // it is "d.DelDate=:DELDATE" with no order or limit, so every row at that instant comes back.
  return "select " + columns + " from tblDeletedTaskLog d where " + scope +
         (on_date ? std::string(" and d.DelDate=:DELDATE")
                  : " and d.DelDate>:DELDATE order by d.DelDate limit " + std::to_string(kDeletedPageRows));
}

std::vector<DeletionRecord> ReadRecords(TDBControl& db, const DeletionScope& scope, DateTime since,
                                        bool on_date) {
  // Only the parameters named by the chosen scope text are bound. A logs scope ignores group, and
  // a containers scope ignores at.
  if (scope.logs) {
    db.SetSQL(RecordsSelect("d.LogNo, d.DelDate", kLogScope, on_date));
    db.SetParam("PRJNO", scope.at.project);
    db.SetParam("TASKNO", scope.at.container);
  } else {
    db.SetSQL(RecordsSelect("d.TaskNo, d.DelDate", kContainerScope, on_date));
    db.SetParam("PNO", scope.group);
  }
  db.SetParam("DELDATE", since);
  std::vector<DeletionRecord> rows;
  db.ForEachRow([&rows](const DbRow& row) { rows.push_back({row[0].AsInteger(), row[1].AsDateTime()}); });
  return rows;
}

}  // namespace

void RecordDeletion(TDBControl& db, const ContainerRef& ref) {
  // Clearing by project and container also removes the container's log records, since they share
  // PrjNo and TaskNo.
  ClearContainerDeletions(db, ref);
  InsertRecord(db, ref, 0, "T");
}

void RecordDeletion(TDBControl& db, const LogRef& ref) {
  ClearLogDeletions(db, ref);
  InsertRecord(db, ref.at, ref.log, "L");
}

void RecordMovedAway(TDBControl& db, const MoveSet& move) {
  // Deletes every record in the source project whose TaskNo is a moved old number, container and
  // log records alike. Then one 'T' row is inserted per moved-set row. Both statements read the
  // table named by kMovedTable.
  db.SetSQL(std::string("delete d from tblDeletedTaskLog d join ") + kMovedTable + " m on d.TaskNo=m.OldNo");
  db.AddSQL("where d.PrjNo=:PRJNO");
  db.SetParam("PRJNO", move.from.project);
  db.ExecSQL();
  db.SetSQL("insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType)");
  db.AddSQL(std::string("select :PRJNO, :PNO, m.OldNo, 0, now(), 'T' from ") + kMovedTable + " m");
  db.SetParam("PRJNO", move.from.project);
  db.SetParam("PNO", move.from.group);
  db.ExecSQL();
}

int64_t ClearProjectDeletions(TDBControl& db, int32_t project) {
  db.SetSQL("delete from tblDeletedTaskLog where PrjNo=:PRJNO");
  db.SetParam("PRJNO", project);
  // ExecSQL's result is returned as the number of rows deleted.
  return db.ExecSQL();
}

int64_t ClearContainerDeletions(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblDeletedTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  return db.ExecSQL();
}

int64_t ClearLogDeletions(TDBControl& db, const LogRef& ref) {
  db.SetSQL("delete from tblDeletedTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and LogNo=:LOGNO");
  db.SetParam("PRJNO", ref.at.project);
  db.SetParam("TASKNO", ref.at.container);
  db.SetParam("LOGNO", ref.log);
  return db.ExecSQL();
}

std::string LogDeletionsPageSelect(const std::string& columns) {
  return RecordsSelect(columns, kLogScope, false);
}

DeletedList DeletedSince(TDBControl& db, const DeletionScope& scope, DateTime since) {
  // A zero since is answered without touching the database: the client gets the time now as its
  // starting point.
  if (since.IsZero()) return {DateTime::Now(), {}};
  return DeletedSince(db, scope, since, ReadRecords(db, scope, since, false));
}

DeletedList DeletedSince(TDBControl& db, const DeletionScope& scope, DateTime since,
                         std::vector<DeletionRecord> page) {
  // Sorting by milliseconds puts a page read in any order into oldest-first order. stable_sort
  // keeps records with equal dates in their read order.
  std::stable_sort(page.begin(), page.end(), [](const DeletionRecord& a, const DeletionRecord& b) {
    return a.date.Millis() < b.date.Millis();
  });
  std::deque<int32_t> numbers;  // newest first
  DateTime last = since;
  for (const DeletionRecord& record : page) {
    // Pushing to the front reverses the order to newest first, and last ends at the newest date,
    // or at since for an empty page. For example, 5, 8 and 9 at t1<t2<t3 give 9, 8, 5 with last
    // t3.
    numbers.push_front(record.number);
    last = record.date;
  }
  if (numbers.size() >= static_cast<size_t>(kDeletedPageRows)) {
    // The page may have stopped inside one second's deletions; take the rest
    // of that second now, since the next page starts after it.
    // A move of n containers records n rows in one second: looked up in a
    // set, not in the list, so the pass stays linear.
    std::unordered_set<int32_t> listed(numbers.begin(), numbers.end());
    for (const DeletionRecord& record : ReadRecords(db, scope, last, true)) {
      // insert(...).second is false for a number already listed, so the page's own rows aren't
      // added twice. New numbers go to the front as the newest.
      if (listed.insert(record.number).second) numbers.push_front(record.number);
    }
  }
  return {last, std::vector<int32_t>(numbers.begin(), numbers.end())};
}

}  // namespace ksl
