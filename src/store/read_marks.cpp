/*
 * Reads, writes, deletes and moves rows of tblUserReadLog, and decides whether an item reads as
 * read. Single-item calls build a MarkKey with KeyOf and bind it with BindKey, so every such
 * statement binds the same five columns: user, type, project, container and log. TUserReadDates
 * loads one user's marks of a project or a container into memory, sorted by number, so that IsRead
 * can binary-search them for each listed item instead of querying. A Load call must come before
 * IsRead, and each Load clears the marks of the one before.
 */
#include "store/read_marks.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "db/dbcontrol.h"
#include "store/move_set.h"
#include "store/number_list.h"

namespace ksl {
namespace {

// A container's mark is type "T" with log 0, a log's is type "L".
struct MarkKey {
  // Points at a string literal ("T" or "L"), so a key never owns its type text.
  const char* type;
  int32_t project;
  int32_t container;
  int32_t log;
};

// A container mark always uses log 0, so both kinds of mark bind the same five key columns.
MarkKey KeyOf(const ContainerRef& ref) { return {"T", ref.project, ref.container, 0}; }
MarkKey KeyOf(const LogRef& ref) { return {"L", ref.at.project, ref.at.container, ref.log}; }

void BindKey(TDBControl& db, int32_t user, const MarkKey& key) {
  db.SetParam("USERNO", user);
  db.SetParam("READTYPE", key.type);
  db.SetParam("PRJNO", key.project);
  db.SetParam("TASKNO", key.container);
  db.SetParam("LOGNO", key.log);
}

// Returns nullopt when no row matches: `date` is only set inside the callback for a row that was
// found.
std::optional<DateTime> ReadMark(TDBControl& db, int32_t user, const MarkKey& key) {
  db.SetSQL("select ReadDate from tblUserReadLog");
  db.AddSQL(
      "where UserNo=:USERNO and ReadType=:READTYPE and PrjNo=:PRJNO and TaskNo=:TASKNO and LogNo=:LOGNO");
  BindKey(db, user, key);
  std::optional<DateTime> date;
  db.ReadFirstRow([&date](const DbRow& row) { date = row[0].AsDateTime(); });
  return date;
}

// An upsert: with no mark it inserts one, otherwise only ReadDate changes, relying on the unique
// key to raise the duplicate.
void SetMark(TDBControl& db, int32_t user, const MarkKey& key, DateTime date) {
  db.SetSQL("insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType)");
  db.AddSQL("values (:USERNO, :PRJNO, :TASKNO, :LOGNO, :DATE, :READTYPE)");
  db.AddSQL("on duplicate key update ReadDate=values(ReadDate)");
  BindKey(db, user, key);
  db.SetParam("DATE", date);
  db.ExecSQL();
}

}  // namespace

std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t user, const ContainerRef& ref) {
  return ReadMark(db, user, KeyOf(ref));
}

std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t user, const LogRef& ref) {
  return ReadMark(db, user, KeyOf(ref));
}

void SetReadMark(TDBControl& db, int32_t user, const ContainerRef& ref, DateTime date) {
  SetMark(db, user, KeyOf(ref), date);
}

void SetReadMark(TDBControl& db, int32_t user, const LogRef& ref, DateTime date) {
  SetMark(db, user, KeyOf(ref), date);
}

void DeleteReadMark(TDBControl& db, int32_t user, const ContainerRef& ref) {
  db.SetSQL("delete from tblUserReadLog");
  db.AddSQL(
      "where UserNo=:USERNO and ReadType=:READTYPE and PrjNo=:PRJNO and TaskNo=:TASKNO and LogNo=:LOGNO");
  BindKey(db, user, KeyOf(ref));
  db.ExecSQL();
}

// Matches on project and container alone, with no user or ReadType, so every user's "T" mark of
// the container and all its "L" log marks go.
void DeleteContainerReadMarks(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblUserReadLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

// Rows of the source project whose TaskNo is an OldNo in the moved table get the target project
// and that row's NewNo. Log marks keep their LogNo, and marks of containers not in that table stay
// where they were.
void MoveReadMarks(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblUserReadLog u join ") + kMovedTable + " m on u.TaskNo=m.OldNo");
  db.AddSQL("set u.PrjNo=:NEW_PRJNO, u.TaskNo=m.NewNo where u.PrjNo=:SRC_PRJ");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

// The order of the arguments does not matter: times 1.5 days apart (129,600,000 ms) give 1 either
// way.
int64_t WholeDaysBetween(DateTime a, DateTime b) {
  constexpr int64_t kDayMs = 86'400'000;
  return std::llabs(a.Millis() - b.Millis()) / kDayMs;
}

void TUserReadDates::LoadContainerMarks(TDBControl& db, const ContainerRef& project, int32_t user) {
  marks_.clear();
  db.SetSQL("select TaskNo, ReadDate from tblUserReadLog");
  db.AddSQL("where UserNo=:USERNO and ReadType='T' and PrjNo=:PRJNO order by TaskNo");
  db.SetParam("USERNO", user);
  db.SetParam("PRJNO", project.project);
  db.ForEachRow([this](const DbRow& row) { marks_.emplace_back(row[0].AsInteger(), row[1].AsDateTime()); });
}

void TUserReadDates::LoadLogMarks(TDBControl& db, const ContainerRef& container, int32_t user) {
  marks_.clear();
  db.SetSQL("select LogNo, ReadDate from tblUserReadLog");
  db.AddSQL("where UserNo=:USERNO and ReadType='L' and PrjNo=:PRJNO and TaskNo=:TASKNO order by LogNo");
  db.SetParam("USERNO", user);
  db.SetParam("PRJNO", container.project);
  db.SetParam("TASKNO", container.container);
  db.ForEachRow([this](const DbRow& row) { marks_.emplace_back(row[0].AsInteger(), row[1].AsDateTime()); });
}

void TUserReadDates::LoadLogMarks(TDBControl& db, const ContainerRef& container, int32_t user,
                                  const std::vector<int32_t>& logs) {
  marks_.clear();
  // An empty list leaves no marks and skips the query, which would otherwise carry an empty in ()
  // list.
  if (logs.empty()) return;
  db.SetSQL("select LogNo, ReadDate from tblUserReadLog");
  db.AddSQL("where UserNo=:USERNO and ReadType='L' and PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.AddSQL("and LogNo in (" + NumberListSql(logs) + ") order by LogNo");
  db.SetParam("USERNO", user);
  db.SetParam("PRJNO", container.project);
  db.SetParam("TASKNO", container.container);
  db.ForEachRow([this](const DbRow& row) { marks_.emplace_back(row[0].AsInteger(), row[1].AsDateTime()); });
}

bool IsReadAt(const std::optional<DateTime>& mark, DateTime now, DateTime change) {
  // The age test comes first, so an old item is read even without a mark. A change 31 days and 1
  // hour before now gives 31 > 30; one 30 days and 23 hours back gives 30, and then it needs a
  // mark at or after the change.
  if (WholeDaysBetween(now, change) > kReadWithoutMarkDays) return true;
  return mark && mark->Millis() >= change.Millis();
}

bool TUserReadDates::IsRead(int32_t number, DateTime now, DateTime change) const {
  // lower_bound needs marks_ in ascending order of number, which the loaders' order by gives; an
  // empty or unloaded list finds no mark.
  const auto it =
      std::lower_bound(marks_.begin(), marks_.end(), number,
                       [](const std::pair<int32_t, DateTime>& mark, int32_t n) { return mark.first < n; });
  std::optional<DateTime> mark;
  if (it != marks_.end() && it->first == number) mark = it->second;
  return IsReadAt(mark, now, change);
}

}  // namespace ksl
