/*
 * Reads and upserts per-user read marks in tblUserReadLog. Both reference kinds are reduced to a
 * MarkKey, so one select and one insert serve containers and logs alike, with BindKey binding the
 * five key columns under the same names for each.
 */
#include "projsvc/store/read_marks.h"

#include "db/dbcontrol.h"

namespace ksl {
namespace {

// A container's mark is type "T" with log 0, a log's is type "L".
struct MarkKey {
  const char* type;
  int32_t project;
  int32_t container;
  int32_t log;
};

// A container mark stores log 0 so all five key columns are filled; project 7, container 3 gives
// ("T", 7, 3, 0).
MarkKey KeyOf(const ContainerRef& ref) { return {"T", ref.project, ref.container, 0}; }
MarkKey KeyOf(const LogRef& ref) { return {"L", ref.at.project, ref.at.container, ref.log}; }

void BindKey(TDBControl& db, int32_t user, const MarkKey& key) {
  db.SetParam("USERNO", user);
  db.SetParam("READTYPE", key.type);
  db.SetParam("PRJNO", key.project);
  db.SetParam("TASKNO", key.container);
  db.SetParam("LOGNO", key.log);
}

std::optional<DateTime> ReadMark(TDBControl& db, int32_t user, const MarkKey& key) {
  db.SetSQL("select ReadDate from tblUserReadLog");
  db.AddSQL(
      "where UserNo=:USERNO and ReadType=:READTYPE and PrjNo=:PRJNO and TaskNo=:TASKNO and LogNo=:LOGNO");
  BindKey(db, user, key);
  std::optional<DateTime> date;
  // Only the first row is read; when there is none, date stays empty.
  db.ReadFirstRow([&date](const DbRow& row) { date = row[0].AsDateTime(); });
  return date;
}

void SetMark(TDBControl& db, int32_t user, const MarkKey& key, DateTime date) {
  db.SetSQL("insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType)");
  db.AddSQL("values (:USERNO, :PRJNO, :TASKNO, :LOGNO, :DATE, :READTYPE)");
  // When a row with the same key exists, only its ReadDate is replaced, so repeated calls keep one
  // mark per item.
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

}  // namespace ksl
