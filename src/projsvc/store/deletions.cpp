/*
 * Writes, clears and pages through the deletion records in tblDeletedTaskLog. Log lists and
 * container lists share one statement shape, chosen by a DeletionScope. One form returns records
 * deleted after a date, oldest first and capped at a page; the other returns records deleted at
 * exactly a date, with no cap. DeletedSinceList runs the first form. When that page is full it
 * also runs the second form for the last row's date to finish that second, then writes the date,
 * the count and the numbers.
 */
#include "projsvc/store/deletions.h"

#include <algorithm>
#include <deque>
#include <string>

#include "db/dbcontrol.h"
#include "shared/streamdata.h"

namespace ksl {
namespace {

// The client's date is compared as a bound value, never spliced.
void AddDateCondition(TDBControl& db, const char* joiner, bool on_date) {
  // A page takes records strictly after the date; finishing a second takes those equal to it.
  db.AddSQL(std::string(joiner) + (on_date ? ":DELDATE = DelDate" : ":DELDATE < DelDate"));
}

void AddPageLimit(TDBControl& db, bool on_date) {
  // The exact-date form has no order and no limit, so every record of that second comes back.
  if (on_date) return;
  db.AddSQL("order by DelDate");
  db.AddSQL("limit 0, " + std::to_string(kDeletedPageRows));
}

void PrepareDeleted(TDBControl& db, const DeletionScope& scope, DateTime since, bool on_date) {
  if (scope.kind == kDeletedLog) {
    PrepareDeletedLogs(db, scope.project, scope.container, since, on_date);
  } else {
    PrepareDeletedContainers(db, scope.parent, since, on_date);
  }
}

}  // namespace

void RecordDeletion(TDBControl& db, int32_t project, int32_t parent, int32_t container, int32_t log,
                    char del_type) {
  db.SetSQL("insert into tblDeletedTaskLog (PrjNo,PNo,TaskNo,LogNo,DelDate, DelType)");
  db.AddSQL("values (:PRJNO,:PNO,:TASKNO,:LOGNO,now(),:DELTYPE)");
  db.SetParam("PRJNO", project);
  db.SetParam("PNO", parent);
  db.SetParam("TASKNO", container);
  db.SetParam("LOGNO", log);
  db.SetParam("DELTYPE", std::string(1, del_type));
  db.ExecSQL();
}

int64_t ClearDeletions(TDBControl& db, int32_t project, int32_t container, int32_t log, char scope) {
  db.SetSQL("delete from tblDeletedTaskLog");
  db.AddSQL("where PrjNo=:PRJNO");
  // Each narrower scope adds one more condition: 'P' matches the project only, 'T' adds the
  // container, and 'L' also adds the log. Any other character works as 'T'.
  if (scope != kClearProject) db.AddSQL("and TaskNo=:TASKNO");
  if (scope == kClearLog) db.AddSQL("and LogNo=:LOGNO");
  db.SetParam("PRJNO", project);
  if (scope != kClearProject) db.SetParam("TASKNO", container);
  if (scope == kClearLog) db.SetParam("LOGNO", log);
  return db.ExecSQL();
}

void PrepareDeletedLogs(TDBControl& db, int32_t project, int32_t container, DateTime since, bool on_date) {
  db.SetSQL("select LogNo, DelDate from tblDeletedTaskLog");
  db.AddSQL("where DelType = \"L\" and PrjNo=:PRJNO and TaskNo=:TASKNO and ");
  AddDateCondition(db, "", on_date);
  AddPageLimit(db, on_date);
  db.SetParam("PRJNO", project);
  db.SetParam("TASKNO", container);
  db.SetParam("DELDATE", since);
}

void PrepareDeletedContainers(TDBControl& db, int32_t parent, DateTime since, bool on_date) {
  db.SetSQL("select TaskNo, DelDate from tblDeletedTaskLog");
  // The container list filters on the main project alone, so it spans the whole group; the log
  // list needs both the project and the container.
  db.AddSQL("where DelType = \"T\" and PNo=:PARENT");
  AddDateCondition(db, " and ", on_date);
  AddPageLimit(db, on_date);
  db.SetParam("PARENT", parent);
  db.SetParam("DELDATE", since);
}

void DeletedSinceList(TDBControl& db, const DeletionScope& scope, DateTime since, DateTime now,
                      TStreamData& out) {
  // A zero `since` skips the query: the client gets `now` to send back next time, together with an
  // empty list.
  if (since.IsZero()) {
    out.WriteDateTime("DEL_DATE", now);
    out.WriteInteger("CNT", 0);
    return;
  }
  std::deque<int32_t> numbers;  // newest first
  DateTime last = since;
  PrepareDeleted(db, scope, since, false);
  db.Open();
  for (; !db.Eof(); db.Next()) {
    // Rows arrive oldest first and each goes to the front, so the deque ends up newest first, and
    // `last` ends as the newest date on the page.
    numbers.push_front(db.Field(0).AsInteger());
    last = db.Field(1).AsDateTime();
  }
  db.Close();

  // For example, suppose ten rows come back, the tenth dated T, and two more records at T lie past
  // the limit. The exact-date query returns every record at T, those already on the page are
  // skipped, and twelve numbers go out with DEL_DATE T.
  if (numbers.size() >= static_cast<size_t>(kDeletedPageRows)) {
    // The page may have stopped inside one second's deletions; take the rest
    // of that second now, since the next page starts after it.
    PrepareDeleted(db, scope, last, true);
    db.Open();
    for (; !db.Eof(); db.Next()) {
      const int32_t number = db.Field(0).AsInteger();
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
        numbers.push_front(number);
      }
    }
    db.Close();
  }

  out.WriteDateTime("DEL_DATE", last);
  out.WriteInteger("CNT", static_cast<int32_t>(numbers.size()));
  // The numbers follow CNT unkeyed, in the deque's newest-first order.
  for (const int32_t number : numbers) out.WriteInteger(number);
}

}  // namespace ksl
