#include "projsvc/store/read_marks.h"

#include "db/dbcontrol.h"

namespace ksl {
namespace {

const char* ReadType(int32_t log) { return log == -1 ? "T" : "L"; }

void AddMarkCondition(TDBControl& db, int32_t log) {
  db.AddSQL("where ReadType=:READTYPE and PrjNo=:PRJNO and UserNo=:USERNO and TaskNo=:TASKNO");
  if (log != -1) db.AddSQL(" and LogNo=:LOGNO");
}

void BindMarkCondition(TDBControl& db, int32_t project, int32_t user, int32_t log, int32_t container) {
  db.SetParam("READTYPE", ReadType(log));
  db.SetParam("PRJNO", project);
  db.SetParam("USERNO", user);
  db.SetParam("TASKNO", container);
  if (log != -1) db.SetParam("LOGNO", log);
}

DateTime WholeSeconds(DateTime value) { return value.AddMillis(-(value.Millis() % 1000 + 1000) % 1000); }

}  // namespace

std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t project, int32_t user, int32_t log,
                                     int32_t container) {
  db.SetSQL("Select ReadDate from tblUserReadLog");
  AddMarkCondition(db, log);
  BindMarkCondition(db, project, user, log, container);
  db.Open();
  std::optional<DateTime> date;
  if (!db.Eof()) date = db.Field(0).AsDateTime();
  db.Close();
  return date;
}

void InsertReadMark(TDBControl& db, int32_t project, int32_t user, DateTime date, int32_t log,
                    int32_t container) {
  db.SetSQL("insert into tblUserReadLog (UserNo,PrjNo,TaskNo,LogNo,ReadDate,ReadType)");
  db.AddSQL("values (:USERNO,:PRJNO,:TASKNO,:LOGNO,:DATE,:READTYPE)");
  db.SetParam("USERNO", user);
  db.SetParam("PRJNO", project);
  db.SetParam("TASKNO", container);
  db.SetParam("LOGNO", log == -1 ? int32_t{0} : log);
  db.SetParam("DATE", date);
  db.SetParam("READTYPE", ReadType(log));
  db.ExecSQL();
}

void UpdateReadMark(TDBControl& db, int32_t project, int32_t user, DateTime date, int32_t log,
                    int32_t container) {
  db.SetSQL("update tblUserReadLog set ReadDate=:DATE");
  AddMarkCondition(db, log);
  db.SetParam("DATE", date);
  BindMarkCondition(db, project, user, log, container);
  db.ExecSQL();
}

void SetReadMark(TDBControl& db, int32_t user, int32_t project, DateTime date, int32_t log,
                 int32_t container) {
  const std::optional<DateTime> mark = ReadReadMark(db, project, user, log, container);
  if (!mark) {
    InsertReadMark(db, project, user, date, log, container);
  } else if (*mark != WholeSeconds(date)) {
    UpdateReadMark(db, project, user, date, log, container);
  }
}

}  // namespace ksl
