/*
 * Reads and writes the log rows of tblTaskLog for a container (a task, or container 0 for a
 * project's own logs), and keeps each container row's LogCount and LogDate in step with the rows
 * added, deleted or moved. New log numbers come from AllocateLogNo, which uses the container's
 * MaxNo.dat under the group's hold taken through LockLogContainer. Thread numbers come from
 * MaxRefNum, and ShiftAnswers makes room for a reply inside a thread. Every statement runs through
 * one TDBControl in the same order: SetSQL, then AddSQL, then the SetParam calls, then an Exec or
 * Read, because SetSQL drops earlier values. The list readers collect their conditions and values
 * in a Conditions object before the statement text exists, then bind them once the text is set.
 */
#include "store/logs.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <variant>

#include "db/dbcontrol.h"
#include "store/containers.h"
#include "store/deletions.h"
#include "store/folders.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/move_set.h"
#include "store/number_list.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {
namespace {

// The columns of a log header, in the order FillLogHead reads them.
std::string LogColumns(const char* alias) {
  std::string columns;
  // Fifteen columns. FillLogHead reads them at indexes 0 to 14, AddListed finds the read mark at
  // index 15, and ReadFirstPageAtOnce pads with 17 nulls (15 plus the two mark columns), so this
  // list, those indexes and that padding must change together.
  for (const char* column : {"No", "UserNo", "UserID", "Title", "Cdate", "LastUp", "View", "Size", "ref_num",
                             "ans_num", "step", "Priority", "Manifest", "FontColor", "BgColor"}) {
    if (!columns.empty()) columns += ",";
    columns += std::string(alias) + "." + column;
  }
  return columns;
}

// Reads by position, so the order must match LogColumns. Manifest is true only for the value 1, so
// any other nonzero value reads as false. Priority is cut down to int8_t.
void FillLogHead(const DbRow& row, TTaskLogHead& h) {
  int i = 0;
  h.No = row[i++].AsInteger();
  h.UserNo = row[i++].AsInteger();
  h.UserID = row[i++].AsString();
  h.Title = row[i++].AsString();
  h.Cdate = row[i++].AsDateTime();
  h.LastUp = row[i++].AsDateTime();
  h.View = row[i++].AsInteger();
  h.Size = row[i++].AsInteger();
  h.ref_num = row[i++].AsInteger();
  h.ans_num = row[i++].AsInteger();
  h.step = row[i++].AsInteger();
  h.Priority = static_cast<int8_t>(row[i++].AsInteger());
  h.Manifest = row[i++].AsInteger() == 1;
  h.FontColor = row[i++].AsInteger();
  h.BgColor = row[i++].AsInteger();
}

// The group is not bound: the statements here key a log by project, container and log number
// alone.
void BindLog(TDBControl& db, const LogRef& ref) {
  db.SetParam("PRJNO", ref.at.project);
  db.SetParam("TASKNO", ref.at.container);
  db.SetParam("LOGNO", ref.log);
}

void BindContainer(TDBControl& db, const ContainerRef& at) {
  db.SetParam("PRJNO", at.project);
  db.SetParam("TASKNO", at.container);
}

int32_t ManifestValue(bool manifest) { return manifest ? 1 : 0; }

// A LIKE pattern that matches the text anywhere: "%", "_" and the escape
// character itself stand for themselves.
std::string ContainsPattern(const std::string& text) {
  // Example: "50%_a" becomes "%50\%\_a%". The pattern relies on backslash being the LIKE escape,
  // because no statement names an ESCAPE. An empty text gives "%%", which matches any non-null
  // value.
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// Condition lines with the values they bind, built before the statement
// text is set (SetSQL forgets values).
class Conditions {
 public:
  using Value = std::variant<int32_t, std::string, DateTime>;

  // Each line starts with a space, so the text can be appended straight after "from tblTaskLog
  // tl1".
  void Line(const std::string& text) { text_ += " " + text; }
  // A fresh parameter holding the value; returns its ":name".
  std::string Param(Value value) {
    // Names follow the count of values so far, so the third Param call returns ":C2". Bind
    // rebuilds the same names from the indexes, so values_ must only grow in Param.
    const std::string name = "C" + std::to_string(values_.size());
    values_.push_back(std::move(value));
    return ":" + name;
  }
  const std::string& Text() const { return text_; }
  // Must run after the statement text is set, because SetSQL forgets values. std::visit picks the
  // SetParam overload for int32_t, std::string or DateTime. Only the C-parameters are bound here;
  // :PRJNO, :TASKNO and :READER are left to the caller.
  void Bind(TDBControl& db) const {
    for (size_t i = 0; i < values_.size(); ++i) {
      const std::string name = "C" + std::to_string(i);
      std::visit([&](const auto& v) { db.SetParam(name, v); }, values_[i]);
    }
  }

 private:
  std::string text_;
  std::vector<Value> values_;
};

// The search conditions for the alias, as " and (...)": the groups the
// search uses (log number, priorities, keywords, authors, date window),
// joined by "and"; nothing when the search is not active. Keywords and
// authors match as substrings, bound as patterns.
void AddSearchConditions(Conditions& c, const TSearchLogOption* search, const std::string& a) {
  // A null or inactive search adds no text and no parameters.
  if (search == nullptr || !search->Active) return;
  std::vector<std::string> groups;
  // Only a LogNo above 0 filters, so 0 or a negative number means "any log".
  if (search->LogNo > 0) groups.push_back("(" + a + ".No=" + c.Param(search->LogNo) + ")");
  const auto any_of = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " or ") + part;
    return "(" + text + ")";
  };
  if (!search->Priorities.empty()) {
    std::vector<std::string> parts;
    for (const int32_t p : search->Priorities) parts.push_back("(" + a + ".Priority=" + c.Param(p) + ")");
    groups.push_back(any_of(parts));
  }
  // Each keyword gets its own parameter per field it searches. With two keywords over both fields
  // this gives four parameters, OR'd together in one group.
  if (!search->Keywords.empty()) {
    std::vector<std::string> parts;
    const auto on = [&](const char* field) {
      for (const std::string& k : search->Keywords)
        parts.push_back("(" + a + "." + field + " like " + c.Param(ContainsPattern(k)) + ")");
    };
    // Title is searched unless the target is kSearchContent, and Content unless it is
    // kSearchTitle. Any other target searches both.
    if (search->Target != kSearchContent) on("Title");
    if (search->Target != kSearchTitle) on("Content");
    groups.push_back(any_of(parts));
  }
  if (!search->UserIDs.empty()) {
    std::vector<std::string> parts;
    for (const std::string& u : search->UserIDs) {
      // kSearchMe matches the requester's own ID exactly. Other IDs match as substrings.
      if (u == kSearchMe) {
        parts.push_back("(" + a + ".UserID=" + c.Param(search->RequesterID) + ")");
      } else {
        parts.push_back("(" + a + ".UserID like " + c.Param(ContainsPattern(u)) + ")");
      }
    }
    groups.push_back(any_of(parts));
  }
  // The window includes both ends.
  if (search->DateRangeType != kRangeNone) {
    groups.push_back("(" + c.Param(search->From) + "<=" + a + ".LastUp and " + a +
                     ".LastUp<=" + c.Param(search->To) + ")");
  }
  // An active search with no groups adds nothing, so it filters nothing.
  if (groups.empty()) return;
  std::string all;
  for (const std::string& group : groups) all += (all.empty() ? "" : " and ") + group;
  // Example with a fresh Conditions, LogNo 5 and priorities {1,2}: " and ((a.No=:C0) and
  // ((a.Priority=:C1) or (a.Priority=:C2)))".
  c.Line("and (" + all + ")");
}

// The manifest list of the query for the alias, as a where clause.
void ManifestList(Conditions& c, const LogListQuery& q, const std::string& a) {
  // :PRJNO and :TASKNO are named, not C-parameters, so the caller must bind them with
  // BindContainer.
  c.Line("where " + a + ".PrjNo=:PRJNO and " + a + ".TaskNo=:TASKNO and " + a + ".Manifest=1");
  AddSearchConditions(c, q.search, a);
}
Conditions ManifestList(const LogListQuery& q, const std::string& a) {
  Conditions c;
  ManifestList(c, q, a);
  return c;
}

// The ordinary list of the query for the alias: with an active search, every
// log of each ordinary thread in which at least one log matches.
void PageList(Conditions& c, const LogListQuery& q, const std::string& a) {
  c.Line("where " + a + ".PrjNo=:PRJNO and " + a + ".TaskNo=:TASKNO and " + a + ".Manifest=0");
  // Without all_authors, only the rows of q.user_no are listed. Its parameter comes before any
  // search parameters.
  if (!q.all_authors) c.Line("and " + a + ".UserNo=" + c.Param(q.user_no));
  // The subquery picks threads by ref_num among ordinary rows and does not repeat the author
  // filter. A thread therefore qualifies when any author's log matches, and then the outer author
  // filter still applies to the rows listed.
  if (q.search != nullptr && q.search->Active) {
    c.Line("and " + a + ".ref_num in (select tl2.ref_num from tblTaskLog tl2");
    c.Line("where tl2.PrjNo=:PRJNO and tl2.TaskNo=:TASKNO and tl2.Manifest=0");
    AddSearchConditions(c, q.search, "tl2");
    c.Line(")");
  }
}
Conditions PageList(const LogListQuery& q, const std::string& a) {
  Conditions c;
  PageList(c, q, a);
  return c;
}

// Only in this case can the totals be worked out from LogCount instead of counting rows.
bool Unfiltered(const LogListQuery& q) { return q.all_authors && (q.search == nullptr || !q.search->Active); }

// The conditions must use the alias tl1. Container parameters are bound before the C-parameters,
// after the text is set.
int32_t CountRows(TDBControl& db, const ContainerRef& at, const Conditions& c) {
  db.SetSQL("select count(*) from tblTaskLog tl1" + c.Text());
  BindContainer(db, at);
  c.Bind(db);
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

}  // namespace

// Counts every log of the container, manifest and ordinary alike.
int32_t CountLogs(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("select count(*) from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO");
  BindContainer(db, ref);
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

// On a database cluster this lock holds on its own node only. What keeps
// numbers unique there: log numbers by tblTaskLog's key, thread numbers by
// the container's row, which every change that starts a thread writes too
// (AdjustLogCount), so two nodes' changes conflict at commit.
bool LockLogContainer(StoreTx& tx, const ContainerRef& ref) {
  // The group hold covers the file side: the number file and the log folders are not locked on
  // their own.
  tx.HoldGroup(ref.group);  // the container's number file and log folders
  // A false result is treated by callers here as the container having no row.
  return LockRowOf(tx, ref);
}

// The new number is one above both max(No) and MaxNo.dat, and it is written to the file before it
// is returned. Because the file keeps the highest number, a number is not handed out again after
// its log is deleted. Example: max(No) 7 and a file holding 9 give 10. An empty container with no
// file gives max(0, -1) + 1 = 1.
int32_t AllocateLogNo(StoreTx& tx, const LogStoreLayout& layout, const ContainerRef& ref) {
  if (!LockLogContainer(tx, ref)) throw DbError("Container " + ToString(ref) + " has no row");
  TDBControl& db = tx.Db();
  db.SetSQL("select max(No) from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  BindContainer(db, ref);
  const int64_t in_use = db.ReadInt64().value_or(0);
  return IssueNextNumber(layout.ContainerDir(ref), in_use, "container " + ToString(ref));
}

// Returns the number of rows removed. Folders and LogCount are left to the caller.
int64_t DeleteContainerLogs(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO");
  BindContainer(db, ref);
  return db.ExecSQL();
}

// Moves every source-project row whose TaskNo has a mapping row in kMovedTable to NewNo under the
// target project. Log numbers, thread numbers and LogCount stay as they are.
void MoveLogs(TDBControl& db, const MoveSet& move) {
  db.SetSQL(std::string("update tblTaskLog l join ") + kMovedTable + " m on l.TaskNo=m.OldNo");
  db.AddSQL("set l.PrjNo=:NEW_PRJNO, l.TaskNo=m.NewNo where l.PrjNo=:SRC_PRJ");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

std::optional<TTaskLogHead> ReadLogHead(TDBControl& db, const LogRef& ref) {
  db.SetSQL("select " + LogColumns("tl1") + " from tblTaskLog tl1");
  db.AddSQL("where tl1.PrjNo=:PRJNO and tl1.TaskNo=:TASKNO and tl1.No=:LOGNO");
  BindLog(db, ref);
  TTaskLogHead head;
  if (!db.ReadFirstRow([&head](const DbRow& row) { FillLogHead(row, head); })) return std::nullopt;
  return head;
}

bool LogExists(TDBControl& db, const LogRef& ref) {
  db.SetSQL("select 1 from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  BindLog(db, ref);
  return db.ReadInt64().has_value();
}

// With lock, "for update" keeps the row locked until the transaction ends. It is added before the
// parameters because AddSQL only extends the text.
std::optional<LogStamp> ReadLogStamp(TDBControl& db, const LogRef& ref, bool lock) {
  db.SetSQL("select LastUp, Size from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  if (lock) db.AddSQL("for update");
  BindLog(db, ref);
  std::optional<LogStamp> stamp;
  db.ReadFirstRow([&stamp](const DbRow& row) { stamp = LogStamp{row[0].AsDateTime(), row[1].AsInteger()}; });
  return stamp;
}

std::optional<LogOwner> ReadLogOwner(TDBControl& db, const LogRef& ref) {
  db.SetSQL("select UserNo, Manifest from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  BindLog(db, ref);
  std::optional<LogOwner> owner;
  db.ReadFirstRow([&owner](const DbRow& row) {
    owner = LogOwner{row[0].AsInteger(), row[1].AsInteger() == 1};
  });
  return owner;
}

std::optional<LogText> ReadLogContent(TDBControl& db, const LogRef& ref) {
  db.SetSQL("select LastUp, Content from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  BindLog(db, ref);
  std::optional<LogText> text;
  db.ReadFirstRow([&text](const DbRow& row) { text = LogText{row[0].AsDateTime(), row[1].AsString()}; });
  return text;
}

// When no row matches, the default-constructed position is returned: No is not set to ref.log in
// that case.
TTaskLogHeadRefNum ReadLogPosition(TDBControl& db, const LogRef& ref) {
  db.SetSQL("select ref_num, ans_num, step, Priority, Manifest from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  BindLog(db, ref);
  TTaskLogHeadRefNum place;
  db.ReadFirstRow([&](const DbRow& row) {
    place.No = ref.log;
    place.ref_num = row[0].AsInteger();
    place.ans_num = row[1].AsInteger();
    place.step = row[2].AsInteger();
    place.Priority = static_cast<int8_t>(row[3].AsInteger());
    place.Manifest = row[4].AsInteger() == 1;
  });
  return place;
}

// A project ref reads the project's own LogDate and LogCount. Any other ref reads the task row.
// nullopt means no such row.
std::optional<LogDateCount> ReadLogDateCount(TDBControl& db, const ContainerRef& ref) {
  if (ref.IsProject()) {
    db.SetSQL("select LogDate, LogCount from tblProject where No=:PRJNO");
  } else {
    db.SetSQL("select LogDate, LogCount from tblTask where PrjNo=:PRJNO and No=:TASKNO");
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
  std::optional<LogDateCount> out;
  db.ReadFirstRow([&out](const DbRow& row) { out = LogDateCount{row[0].AsDateTime(), row[1].AsInteger()}; });
  return out;
}

// Manifest and ordinary threads are numbered apart. The result is never below 0, so an empty list
// gives 0 and the first thread gets 1.
int32_t MaxRefNum(TDBControl& db, const ContainerRef& at, bool manifest) {
  // Read from the end of the thread index rather than by max(): the index
  // keeps thread numbers descending.
  db.SetSQL("select ref_num from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=:MANIFEST");
  db.AddSQL("order by ref_num desc limit 1");
  BindContainer(db, at);
  db.SetParam("MANIFEST", ManifestValue(manifest));
  return static_cast<int32_t>(std::max<int64_t>(db.ReadInt64().value_or(0), 0));
}

// The priority of the row with the lowest ans_num, which is the thread's head when it is present.
// nullopt when the thread has no row, and AddTaskLog takes that to mean the thread is gone.
std::optional<int8_t> ReadThreadPriority(TDBControl& db, const ContainerRef& at, bool manifest,
                                         int32_t ref_num) {
  db.SetSQL("select Priority from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=:MANIFEST and ref_num=:REF_NUM");
  db.AddSQL("order by ans_num limit 1");
  BindContainer(db, at);
  db.SetParam("MANIFEST", ManifestValue(manifest));
  db.SetParam("REF_NUM", ref_num);
  const std::optional<int64_t> priority = db.ReadInt64();
  if (!priority) return std::nullopt;
  return static_cast<int8_t>(*priority);
}

// ans_num > 0 leaves out the head row, so only ordinary replies are counted.
int32_t CountReplies(TDBControl& db, const ContainerRef& at, int32_t ref_num) {
  db.SetSQL("select count(*) from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=0 and ref_num=:REFNUM and ans_num > 0");
  BindContainer(db, at);
  db.SetParam("REFNUM", ref_num);
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

// Example: a thread with answers 0, 1, 2 and 3, shifted from 2 by 1, ends up with 0, 1, 3 and 4,
// which frees slot 2 for the new reply.
void ShiftAnswers(TDBControl& db, const ContainerRef& at, const AnswerShift& shift) {
  db.SetSQL("update tblTaskLog set ans_num=ans_num+:INC");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and ref_num=:REFNUM and :ANSNUM <= ans_num");
  db.SetParam("INC", shift.by);
  BindContainer(db, at);
  db.SetParam("REFNUM", shift.ref_num);
  db.SetParam("ANSNUM", shift.from);
  db.ExecSQL();
}

// Writes every header column plus the content, with the number the caller already set in h.No.
// Priority is widened to int32_t for binding.
void InsertLogRow(TDBControl& db, const ContainerRef& at, const TTaskLogHead& h, const std::string& content) {
  db.SetSQL("insert into tblTaskLog (No,PrjNo,TaskNo,UserNo,UserID,Title,Cdate,LastUp,View,Size");
  db.AddSQL(",ref_num,ans_num,step,Priority,Content,Manifest,FontColor,BgColor)");
  db.AddSQL("values (:NO,:PRJNO,:TASKNO,:USERNO,:USERID,:TITLE,:CDATE,:LASTUP,:VIEW,:SIZE");
  db.AddSQL(",:REF_NUM,:ANS_NUM,:STEP,:PRIORITY,:CONTENT,:MANIFEST,:FONTCOLOR,:BGCOLOR)");
  db.SetParam("NO", h.No);
  BindContainer(db, at);
  db.SetParam("USERNO", h.UserNo);
  db.SetParam("USERID", h.UserID);
  db.SetParam("TITLE", h.Title);
  db.SetParam("CDATE", h.Cdate);
  db.SetParam("LASTUP", h.LastUp);
  db.SetParam("VIEW", h.View);
  db.SetParam("SIZE", h.Size);
  db.SetParam("REF_NUM", h.ref_num);
  db.SetParam("ANS_NUM", h.ans_num);
  db.SetParam("STEP", h.step);
  db.SetParam("PRIORITY", int32_t{h.Priority});
  db.SetParam("CONTENT", content);
  db.SetParam("MANIFEST", ManifestValue(h.Manifest));
  db.SetParam("FONTCOLOR", h.FontColor);
  db.SetParam("BGCOLOR", h.BgColor);
  db.ExecSQL();
}

// Returns false when no row matched. A content of nullopt leaves Content as it is.
bool UpdateLogRow(TDBControl& db, const ContainerRef& at, const TTaskLogHead& h,
                  const std::optional<std::string>& content) {
  const LogRef ref{at, h.No};
  // Only an ordinary log at step 0, the head of a thread, carries its priority down to its
  // replies.
  const bool thread_head = !h.Manifest && h.step == 0;
  std::optional<int8_t> old_priority;
  if (thread_head) {
    db.SetSQL("select Priority from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
    BindLog(db, ref);
    // The old priority is read before the update, so the code can tell afterwards whether it
    // changed.
    if (const std::optional<int64_t> p = db.ReadInt64()) old_priority = static_cast<int8_t>(*p);
  }
  db.SetSQL("update tblTaskLog set Title=:TITLE, LastUp=:LASTUP, Size=:SIZE");
  db.AddSQL(",ref_num=:REF_NUM, ans_num=:ANS_NUM, step=:STEP");
  // Replies (step other than 0) keep their stored priority: only manifest logs and thread heads
  // write Priority.
  if (h.Manifest || h.step == 0) db.AddSQL(",Priority=:PRIORITY");
  db.AddSQL(",Manifest=:MANIFEST, FontColor=:FONTCOLOR, BgColor=:BGCOLOR");
  if (content) db.AddSQL(",Content=:CONTENT");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  db.SetParam("TITLE", h.Title);
  db.SetParam("LASTUP", h.LastUp);
  db.SetParam("SIZE", h.Size);
  db.SetParam("REF_NUM", h.ref_num);
  db.SetParam("ANS_NUM", h.ans_num);
  db.SetParam("STEP", h.step);
  if (h.Manifest || h.step == 0) db.SetParam("PRIORITY", int32_t{h.Priority});
  db.SetParam("MANIFEST", ManifestValue(h.Manifest));
  db.SetParam("FONTCOLOR", h.FontColor);
  db.SetParam("BGCOLOR", h.BgColor);
  if (content) db.SetParam("CONTENT", *content);
  BindLog(db, ref);
  if (db.ExecSQL() == 0) return false;

  // A changed head priority is copied to every ordinary row whose ref_num is h.ref_num, the thread
  // number just written.
  if (thread_head && old_priority != h.Priority) {
    db.SetSQL("update tblTaskLog set Priority=:PRIORITY");
    db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and ref_num=:REF_NUM and Manifest=0");
    db.SetParam("PRIORITY", int32_t{h.Priority});
    BindContainer(db, at);
    db.SetParam("REF_NUM", h.ref_num);
    db.ExecSQL();
  }
  return true;
}

// True when the row exists. Only LastUp and Size change.
bool UpdateLogStamp(TDBControl& db, const LogRef& ref, DateTime last_up, int32_t size) {
  db.SetSQL("update tblTaskLog set LastUp=:LASTUP, Size=:SIZE");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  db.SetParam("LASTUP", last_up);
  db.SetParam("SIZE", size);
  BindLog(db, ref);
  return db.ExecSQL() > 0;
}

bool UpdateLogTitle(TDBControl& db, const LogRef& ref, const std::string& title, DateTime last_up) {
  db.SetSQL("update tblTaskLog set Title=:TITLE, LastUp=:LASTUP");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  db.SetParam("TITLE", title);
  db.SetParam("LASTUP", last_up);
  BindLog(db, ref);
  return db.ExecSQL() > 0;
}

// Stamps LastUp on the one log only, then sets the priority on every ordinary row of thread
// change.ref_num. Manifest logs are never touched.
void SetThreadPriority(TDBControl& db, const LogRef& ref, const ThreadPriority& change) {
  db.SetSQL("update tblTaskLog set LastUp=:LASTUP");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=0 and No=:LOGNO");
  db.SetParam("LASTUP", change.last_up);
  BindLog(db, ref);
  db.ExecSQL();
  db.SetSQL("update tblTaskLog set Priority=:PRIORITY");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=0 and ref_num=:REFNUM");
  db.SetParam("PRIORITY", int32_t{change.priority});
  BindContainer(db, ref.at);
  db.SetParam("REFNUM", change.ref_num);
  db.ExecSQL();
}

// Incremented in SQL, so two readers at once do not lose a count the way reading and writing back
// could.
void IncrementViews(TDBControl& db, const LogRef& ref) {
  db.SetSQL("update tblTaskLog set View=View+1 where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  BindLog(db, ref);
  db.ExecSQL();
}

// result is reset first, so an early return leaves container_found false. The container is held
// before the number is allocated.
void AddTaskLog(StoreTx& tx, const LogStoreLayout& layout, const ContainerRef& at, NewLog& log,
                AddLogResult& result) {
  result = AddLogResult();
  TDBControl& db = tx.Db();
  if (!LockLogContainer(tx, at)) return;
  result.container_found = true;
  result.no = AllocateLogNo(tx, layout, at);
  TTaskLogHead& head = log.head;
  head.No = result.no;

  if (log.placement == LogPlacement::kByThread) {
    std::optional<int8_t> thread_priority;
    // A reply needs ref_num, ans_num and step all above 0. Reading the thread's priority also
    // shows whether the thread still exists.
    if (head.ref_num > 0 && head.ans_num > 0 && head.step > 0) {
      thread_priority = ReadThreadPriority(db, at, head.Manifest, head.ref_num);
    }
    if (thread_priority) {
      // Rows from ans_num on move down by one, so the new reply takes that slot and the thread's
      // priority.
      ShiftAnswers(db, at, {head.ref_num, head.ans_num, 1});
      head.Priority = *thread_priority;
    } else {
      // A new thread, also for a reply whose thread is gone.
      head.ref_num = MaxRefNum(db, at, head.Manifest) + 1;
      head.ans_num = 0;
      head.step = 0;
    }
  } else if (head.step == 0) {
    head.ref_num = MaxRefNum(db, at, head.Manifest) + 1;
    head.ans_num = 0;
  }
  // One time value stamps Cdate, LastUp, the container's LogDate, the read mark and the result, so
  // all of them agree.
  const DateTime now = ChangeTimeNow();
  head.Cdate = now;
  head.LastUp = now;
  head.View = 0;
  result.last_up = now;
  InsertLogRow(db, at, head, log.content);
  // Writing the container row is what makes two nodes' concurrent additions conflict at commit. It
  // also keeps LogCount exact, which the list totals depend on.
  AdjustLogCount(db, at, 1, now);
  // Only thread placement marks the log as read for its author and records a container change.
  if (log.placement == LogPlacement::kByThread) {
    SetReadMark(db, log.user_no, LogRef{at, head.No}, now);
    WriteContainerChange(db, at, now, log.user_no);
  }
}

// by may be negative. LogDate is set to date every time, including for deletions.
void AdjustLogCount(TDBControl& db, const ContainerRef& ref, int32_t by, DateTime date) {
  if (ref.IsProject()) {
    db.SetSQL("update tblProject set LogDate=:NEW_DATE, LogCount=LogCount+:BY where No=:PRJNO");
  } else {
    db.SetSQL(
        "update tblTask set LogDate=:NEW_DATE, LogCount=LogCount+:BY where PrjNo=:PRJNO and No=:TASKNO");
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
  db.SetParam("NEW_DATE", date);
  db.SetParam("BY", by);
  db.ExecSQL();
}

std::vector<int32_t> DeleteLogs(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash,
                                const ContainerRef& at, const std::vector<int32_t>& logs,
                                std::optional<DateTime> expired_before) {
  // The group is held before anything else, even for an empty list.
  tx.HoldGroup(at.group);
  std::vector<int32_t> deleted;
  if (logs.empty()) return deleted;
  TDBControl& db = tx.Db();
  const std::string list = NumberListSql(logs);
  // The locking select fixes which rows will go. With expired_before, it checks again, under lock,
  // that each log is ordinary and older than the cutoff.
  db.SetSQL("select No from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No in (" + list + ")");
  if (expired_before) db.AddSQL("and Manifest=0 and LastUp < :EXPIRE");
  db.AddSQL("order by No for update");
  BindContainer(db, at);
  if (expired_before) db.SetParam("EXPIRE", *expired_before);
  db.ForEachRow([&deleted](const DbRow& row) { deleted.push_back(row[0].AsInteger()); });

  // Without expiry, the folder of every requested number goes to the trash, whether or not it has
  // a row. With expiry, only the folders of the rows selected go.
  for (const int32_t log : expired_before ? deleted : logs) {
    trash.Take(tx, layout.LogDir({at, log}), {TrashEntry::Kind::kLog, {at, log}});
  }
  // No rows found means no count change and no deletion records.
  if (deleted.empty()) return deleted;
  AdjustLogCount(db, at, -static_cast<int32_t>(deleted.size()), ChangeTimeNow());
  const std::string gone = NumberListSql(deleted);
  // After a lost commit answer: landed when the rows are gone; else the
  // folders come back out of the trash, and when it cannot be told they stay
  // there for the start-up sweep.
  tx.LandedIf(
      [at, gone](TDBControl& check) {
        // Runs on the connection it is given. No row left among the deleted numbers means the
        // deletion landed.
        check.SetSQL("select count(*) from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No in (" +
                     gone + ")");
        BindContainer(check, at);
        return check.ReadInt64().value_or(0) == 0;
      },
      [] {});
  // Older deletion records of these numbers are removed whatever their DelType, so each deleted
  // log ends up with just the one record inserted below.
  db.SetSQL("delete from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No in (" + gone + ")");
  BindContainer(db, at);
  db.ExecSQL();
  db.SetSQL("delete from tblDeletedTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and LogNo in (" + gone +
            ")");
  BindContainer(db, at);
  db.ExecSQL();
  std::string values;
  // Example: deleted {3, 8} gives
  // "(:PRJNO,:PNO,:TASKNO,3,now(),'L'),(:PRJNO,:PNO,:TASKNO,8,now(),'L')". DelDate is the
  // database's now(), not ChangeTimeNow.
  for (const int32_t log : deleted) {
    values += (values.empty() ? "" : ",") + std::string("(:PRJNO,:PNO,:TASKNO,") + std::to_string(log) +
              ",now(),'L')";
  }
  db.SetSQL("insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType) values " + values);
  BindContainer(db, at);
  // PNo is the container's group.
  db.SetParam("PNO", at.group);
  db.ExecSQL();
  // Removes every user's read mark of the deleted logs, not only the requester's.
  db.SetSQL("delete from tblUserReadLog where PrjNo=:PRJNO and TaskNo=:TASKNO and ReadType='L'");
  db.AddSQL("and LogNo in (" + gone + ")");
  BindContainer(db, at);
  db.ExecSQL();
  return deleted;
}

// Moves one row to another container under a new number. ans_num and step are kept, and ref_num is
// replaced by the given thread. A negative ref_num starts a new thread in the target, of the row's
// own kind. The folder is not moved here. The default result means the target has no row or the
// source row is gone.
RelocatedLog RelocateLog(StoreTx& tx, const LogStoreLayout& layout, const LogRef& from,
                         const ContainerRef& to, int32_t ref_num) {
  tx.HoldGroup(from.at.group);
  TDBControl& db = tx.Db();
  RelocatedLog out;
  if (!LockLogContainer(tx, to)) return out;
  // A locking read: a row another receiver moved away meanwhile is seen as gone.
  db.SetSQL("select Manifest from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO for update");
  BindLog(db, from);
  const std::optional<int64_t> manifest = db.ReadInt64();
  if (!manifest) return out;
  const int32_t no = AllocateLogNo(tx, layout, to);
  // Example: a manifest row, ref_num -1, and a target whose highest manifest thread is 6 gives
  // thread 7.
  const int32_t thread = ref_num < 0 ? MaxRefNum(db, to, *manifest == 1) + 1 : ref_num;
  const DateTime now = ChangeTimeNow();
  db.SetSQL("update tblTaskLog set No=:NEW_NO, PrjNo=:NEW_PRJ, TaskNo=:NEW_TASK, ref_num=:NEW_REF");
  db.AddSQL(", LastUp=:LASTUP where No=:OLD_NO and PrjNo=:OLD_PRJ and TaskNo=:OLD_TASK");
  db.SetParam("NEW_NO", no);
  db.SetParam("NEW_PRJ", to.project);
  db.SetParam("NEW_TASK", to.container);
  db.SetParam("NEW_REF", thread);
  db.SetParam("LASTUP", now);
  db.SetParam("OLD_NO", from.log);
  db.SetParam("OLD_PRJ", from.at.project);
  db.SetParam("OLD_TASK", from.at.container);
  // The update is keyed by the old numbers, so if no row changed, nothing is counted.
  if (db.ExecSQL() == 0) return out;
  AdjustLogCount(db, to, 1, now);
  AdjustLogCount(db, from.at, -1, now);
  // The source's clients drop it with their next list.
  RecordDeletion(db, from);
  // Example: a move given log number 12 in a new thread 7 returns {true, 12, 7}.
  return {true, no, thread};
}

namespace {

// The stamp's tables: the project's row (its group, and whether it exists
// at all), the container's (the project's own for container 0) and the
// requester's mark of the container.
std::string StampTables(const ContainerRef& at) {
  // The left joins make the project row decide whether any row comes back: a missing project gives
  // no row at all. The mark is the requester's container mark, of ReadType 'T' and LogNo 0.
  return std::string(" from tblProject p") +
         (at.IsProject() ? "" : " left join tblTask c on c.PrjNo=p.No and c.No=:TASKNO") +
         " left join tblUserReadLog mk on mk.UserNo=:USERNO and mk.ReadType='T' and mk.PrjNo=p.No"
         " and mk.TaskNo=:TASKNO and mk.LogNo=0 where p.No=:PRJNO";
}
std::string StampColumns(const ContainerRef& at) {
  // Five columns: group, found, LogDate, LogCount and the mark. For a project, found is 1 because
  // the where clause already matched its row.
  return at.IsProject() ? "p.PNo, 1, p.LogDate, p.LogCount, mk.ReadDate"
                        : "p.PNo, c.No is not null, c.LogDate, c.LogCount, mk.ReadDate";
}

// Reads StampColumns from row[i...]; the head of a container without a row
// has only its group.
LogListHead ReadStamp(const DbRow& row, int i) {
  // A missing mark leaves read_mark unset.
  LogListHead head;
  head.group = row[i].AsInteger();
  head.found = row[i + 1].AsBoolean();
  if (!head.found) return head;
  head.log_date = row[i + 2].AsDateTime();
  head.log_count = row[i + 3].AsInteger();
  if (!row[i + 4].IsNull()) head.read_mark = row[i + 4].AsDateTime();
  return head;
}

// The requester's read mark of each listed log, joined to alias tl1: whether
// it exists, then its date (which may be NULL).
constexpr const char* kLogMarkColumns = ", rm.LogNo is not null, rm.ReadDate";
// Binds :READER, which every query that uses this join must set.
constexpr const char* kLogMarkJoin =
    " left join tblUserReadLog rm on rm.UserNo=:READER and rm.ReadType='L' and rm.PrjNo=tl1.PrjNo"
    " and rm.TaskNo=tl1.TaskNo and rm.LogNo=tl1.No";

// read_marks runs parallel to heads, one entry per index.
void AddListed(const DbRow& row, LogPage& out) {
  FillLogHead(row, out.heads.emplace_back());
  constexpr int kMarkAt = 15;  // after the log's columns
  out.read_marks.push_back(row[kMarkAt].AsBoolean() ? std::optional(row[kMarkAt + 1].AsDateTime())
                                                    : std::nullopt);
}

// Puts a part of a list in the list's order: ref_num descending, ans_num, No.
void SortByThread(LogPage& part) {
  // Sorts an index permutation and then rebuilds both vectors, so each head keeps its read mark.
  // Example: (ref 5, ans 1), (7, 0), (5, 0) become (7, 0), (5, 0), (5, 1).
  std::vector<size_t> order(part.heads.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&part](size_t a, size_t b) {
    const TTaskLogHead& x = part.heads[a];
    const TTaskLogHead& y = part.heads[b];
    if (x.ref_num != y.ref_num) return x.ref_num > y.ref_num;
    if (x.ans_num != y.ans_num) return x.ans_num < y.ans_num;
    return x.No < y.No;
  });
  LogPage sorted;
  for (const size_t i : order) {
    sorted.heads.push_back(std::move(part.heads[i]));
    sorted.read_marks.push_back(part.read_marks[i]);
  }
  part = std::move(sorted);
}

// Page 1 of every author's logs without a search, with everything else the
// reply needs, in one statement of four parts, each row tagged with its
// part: the stamp; the first page of deletion records when asked; every log
// that is not ordinary (the manifest list, and the count LogCount less
// gives the ordinary list's total); the page from the thread index. Its
// cost does not grow with the container: a million logs cost what ten do.
LogList ReadFirstPageAtOnce(TDBControl& db, const LogListQuery& query, int32_t rows,
                            std::optional<DateTime> deleted_since) {
  // The part's number travels in column 17 of every row.
  enum Part { kStamp = 0, kDeletion = 1, kNotOrdinary = 2, kPage = 3 };
  // Rows are the log's columns and its mark, then the part and five columns
  // of the stamp or the deletion record; the columns a part lacks are NULL.
  const std::string no_log =
      "null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null";
  const std::string no_stamp = ",null,null,null,null,null";
  std::string sql = "select " + no_log + ", " + std::to_string(kStamp) + ", " + StampColumns(query.at) +
                    StampTables(query.at);
  if (deleted_since) {
    // The same select as DeletedSince's first page.
    sql += " union all (" +
           LogDeletionsPageSelect(no_log + ", " + std::to_string(kDeletion) +
                                  ", d.LogNo, null, d.DelDate, null, null") +
           ")";
  }
  const std::string listed = "select " + LogColumns("tl1") + kLogMarkColumns + ", ";
  // Every row with Manifest other than 0 is read, with no limit, so the cost grows only with the
  // not-ordinary rows.
  sql += " union all " + listed + std::to_string(kNotOrdinary) + no_stamp + " from tblTaskLog tl1" +
         kLogMarkJoin + " where tl1.PrjNo=:PRJNO and tl1.TaskNo=:TASKNO and tl1.Manifest<>0";
  // The parentheses keep order by and limit on this part alone. At most `rows` rows are read from
  // the head of the thread index.
  sql += " union all (" + listed + std::to_string(kPage) + no_stamp + " from tblTaskLog tl1" + kLogMarkJoin +
         " where tl1.PrjNo=:PRJNO and tl1.TaskNo=:TASKNO and tl1.Manifest=0"
         " order by tl1.ref_num desc, tl1.ans_num, tl1.No limit :ROWS)";
  db.SetSQL(sql);
  BindContainer(db, query.at);
  // USERNO binds the container mark and READER the log marks. Both name the requester.
  db.SetParam("USERNO", query.user_no);
  db.SetParam("READER", query.user_no);
  // A negative row count is read as 0.
  db.SetParam("ROWS", std::max<int32_t>(rows, 0));
  if (deleted_since) db.SetParam("DELDATE", *deleted_since);

  LogList out;
  std::vector<DeletionRecord> deletions;
  LogPage not_ordinary;
  // A union all gives no order across parts, so rows are told apart by their tag and each part is
  // sorted afterwards.
  db.StreamRows([&](const DbRow& row) {
    constexpr int kPartColumn = 17;
    switch (row[kPartColumn].AsInteger()) {
      case kStamp:
        out.head = ReadStamp(row, kPartColumn + 1);
        break;
      case kDeletion:
        deletions.push_back({row[kPartColumn + 1].AsInteger(), row[kPartColumn + 3].AsDateTime()});
        break;
      case kNotOrdinary:
        AddListed(row, not_ordinary);
        break;
      default:
        AddListed(row, out.page);
        break;
    }
  });
  // No stamp row means the project is missing, and found false means the container is missing.
  // Either way the log rows read are dropped.
  if (!out.head || !out.head->found) return out;

  // The list's order: manifest logs first, each part by ref_num descending,
  // ans_num, No. A log whose Manifest is neither 1 nor 0 is in neither list.
  LogListHead& head = *out.head;
  LogPage manifest;
  for (size_t i = 0; i < not_ordinary.heads.size(); ++i) {
    // Only Manifest 1 reads as true, so rows with other nonzero values are counted out of the
    // ordinary total but listed nowhere.
    if (!not_ordinary.heads[i].Manifest) continue;
    manifest.heads.push_back(std::move(not_ordinary.heads[i]));
    manifest.read_marks.push_back(not_ordinary.read_marks[i]);
  }
  // Example: LogCount 120, with 4 manifest rows and 1 row of another value, gives 115. The result
  // is never below 0.
  const int32_t ordinary_total =
      std::max<int32_t>(head.log_count - static_cast<int32_t>(not_ordinary.heads.size()), 0);
  head.totals.ordinary = ordinary_total;
  if (query.manifest_rows) head.totals.manifest = static_cast<int32_t>(manifest.heads.size());
  SortByThread(manifest);
  SortByThread(out.page);
  // As the page's own statement reads it: no more rows than the total.
  if (out.page.heads.size() > static_cast<size_t>(ordinary_total)) {
    out.page.heads.resize(static_cast<size_t>(ordinary_total));
    out.page.read_marks.resize(static_cast<size_t>(ordinary_total));
  }
  // Manifest logs go in front of the page.
  if (query.manifest_rows) {
    manifest.heads.insert(manifest.heads.end(), std::make_move_iterator(out.page.heads.begin()),
                          std::make_move_iterator(out.page.heads.end()));
    manifest.read_marks.insert(manifest.read_marks.end(), out.page.read_marks.begin(),
                               out.page.read_marks.end());
    out.page = std::move(manifest);
  }
  // The deletion records already read are handed to DeletedSince. With nothing to list,
  // out.deleted keeps its default.
  if (deleted_since && head.totals.Total() > 0) {
    out.deleted = DeletedSince(db, DeletionScope::Logs(query.at), *deleted_since, std::move(deletions));
  }
  return out;
}

}  // namespace

std::optional<LogListHead> ReadLogListHead(TDBControl& db, const LogListQuery& query,
                                           std::optional<DateTime> deleted_since) {
  const ContainerRef& at = query.at;
  const bool unfiltered = Unfiltered(query);
  // One statement for the project's group, the stamp, the requester's mark
  // and, for every author's logs without a search, the counts: the ordinary
  // logs are LogCount less the few that are not ordinary (read by the thread
  // index), so a container of a million logs is not counted row by row.
  // LogCount is kept exact by every change that adds, deletes or moves logs.
  std::string sql = "select " + StampColumns(at);
  // The existence flag lands at index 5, right after the stamp.
  if (deleted_since) {
    sql +=
        ", exists(select 1 from tblDeletedTaskLog d where d.DelType='L' and d.PrjNo=:PRJNO"
        " and d.TaskNo=:TASKNO and d.DelDate>:DELDATE)";
  }
  // These two counts land at 5 and 6, or at 6 and 7 after the deletion flag.
  if (unfiltered) {
    sql +=
        ", (select count(*) from tblTaskLog n where n.PrjNo=:PRJNO and n.TaskNo=:TASKNO and n.Manifest<>0)";
    sql += ", (select count(*) from tblTaskLog n where n.PrjNo=:PRJNO and n.TaskNo=:TASKNO and n.Manifest=1)";
  }
  db.SetSQL(sql + StampTables(at));
  BindContainer(db, at);
  db.SetParam("USERNO", query.user_no);
  if (deleted_since) db.SetParam("DELDATE", *deleted_since);
  std::optional<LogListHead> head;
  int64_t not_ordinary = 0;
  int64_t manifest = 0;
  db.ReadFirstRow([&](const DbRow& row) {
    head = ReadStamp(row, 0);
    // Index 5 is the first column after the five stamp columns.
    int i = 5;
    if (deleted_since) head->deleted_after = row[i++].AsBoolean();
    if (unfiltered) {
      not_ordinary = row[i++].AsInt64();
      manifest = row[i++].AsInt64();
    }
  });
  if (!head || !head->found) return head;
  LogListTotals& totals = head->totals;
  if (unfiltered) {
    if (query.manifest_rows) totals.manifest = static_cast<int32_t>(manifest);
    // Example: LogCount 50 with 3 rows not ordinary gives 47. The result is never below 0.
    totals.ordinary = static_cast<int32_t>(std::max<int64_t>(int64_t{head->log_count} - not_ordinary, 0));
    return head;
  }
  // With a search or one author only, each total is counted row by row through its own Conditions.
  if (query.manifest_rows) totals.manifest = CountRows(db, at, ManifestList(query, "tl1"));
  totals.ordinary = CountRows(db, at, PageList(query, "tl1"));
  return head;
}

LogList ReadLogList(TDBControl& db, const LogListQuery& query, int64_t page, int32_t rows,
                    std::optional<DateTime> deleted_since) {
  // Only page 1 (or below) with every author and no search takes the one-statement path.
  if (Unfiltered(query) && page <= 1) return ReadFirstPageAtOnce(db, query, rows, deleted_since);
  LogList out;
  out.head = ReadLogListHead(db, query, deleted_since);
  if (!out.head || !out.head->found) return out;
  if (deleted_since && out.head->totals.Total() > 0) {
    // When the head says no record is newer, the empty list is made without reading.
    out.deleted = out.head->deleted_after ? DeletedSince(db, DeletionScope::Logs(query.at), *deleted_since)
                                          : DeletedList{*deleted_since, {}};  // what reading no records gives
  }
  out.page = ReadLogPage(db, query, page, rows, out.head->totals);
  return out;
}

LogPage ReadLogPage(TDBControl& db, const LogListQuery& query, int64_t page, int32_t rows,
                    const LogListTotals& totals) {
  LogPage out;
  // Example: page 3, 20 rows and 50 ordinary logs give first 40 and end 50, so 10 rows. A page of
  // 0 or below is read as page 1.
  const int64_t first = (std::max<int64_t>(page, 1) - 1) * std::max<int32_t>(rows, 0);
  const int64_t end = std::min<int64_t>(first + std::max<int32_t>(rows, 0), totals.ordinary);
  const bool with_page = first < end;
  // The counts come from the same stamp as the list's totals: a part with
  // nothing to list is left out of the statement.
  const bool with_manifest = query.manifest_rows && totals.manifest > 0;
  // Nothing to list means no statement is run.
  if (!with_manifest && !with_page) return out;

  // The manifest logs and the page in one statement: each a select of its
  // own, in a union ordered as the list is (manifest logs, Manifest 1, first)
  // when both are asked for. Every row brings the requester's read mark:
  // whether it exists, then its date (which may be NULL).
  const std::string columns = LogColumns("tl1") + kLogMarkColumns;
  const std::string marks = kLogMarkJoin;
  const bool both = with_manifest && with_page;
  Conditions c;
  if (with_manifest) {
    // With both parts, each select is in parentheses so it keeps its own order and limit. The
    // whole union is ordered at the end.
    c.Line(std::string(both ? "(" : "") + "select " + columns + " from tblTaskLog tl1" + marks);
    ManifestList(c, query, "tl1");
    c.Line(both ? ")" : "order by tl1.ref_num desc, tl1.ans_num, tl1.No");
  }
  if (with_page) {
    if (both) c.Line("union all");
    if (first == 0) {
      // The first page comes straight from the thread index.
      c.Line(std::string(both ? "(" : "") + "select " + columns + " from tblTaskLog tl1" + marks);
      PageList(c, query, "tl1");
      // end is min(rows, total) here, so the limit never reads past the list.
      c.Line("order by tl1.ref_num desc, tl1.ans_num, tl1.No limit " + c.Param(static_cast<int32_t>(end)) +
             (both ? ")" : ""));
    } else {
      // The page's numbers come from the thread index alone; then only its
      // rows are read. A page past the middle is counted from the list's
      // end, so the index is walked from whichever end is nearer.
      const bool from_end = first > totals.ordinary / 2;
      // Example: 1000 ordinary logs, 20 rows, first 780 and end 800. Since 780 > 500, the walk
      // runs backward from the end, skipping 1000 - 800 = 200 and taking 20. Those are the same
      // rows, and the outer order puts them back.
      const int64_t skip = from_end ? static_cast<int64_t>(totals.ordinary) - end : first;
      c.Line(std::string(both ? "(" : "") + "select " + columns +
             " from tblTaskLog tl1 join (select tp.No from tblTaskLog tp");
      PageList(c, query, "tp");
      c.Line(from_end ? "order by tp.ref_num, tp.ans_num desc, tp.No desc"
                      : "order by tp.ref_num desc, tp.ans_num, tp.No");
      c.Line("limit " + c.Param(static_cast<int32_t>(skip)) + ", " +
             c.Param(static_cast<int32_t>(end - first)) + ") pg on pg.No=tl1.No" + marks);
      // The join matches by No alone, so this clause keeps tl1 to the container.
      c.Line("where tl1.PrjNo=:PRJNO and tl1.TaskNo=:TASKNO");
      c.Line(both ? ")" : "order by tl1.ref_num desc, tl1.ans_num, tl1.No");
    }
  }
  db.SetSQL(c.Text());
  // Unqualified names refer to the union's result columns. Manifest desc puts the manifest rows
  // first.
  if (both) db.AddSQL("order by Manifest desc, ref_num desc, ans_num, No");
  BindContainer(db, query.at);
  db.SetParam("READER", query.user_no);
  // Bound last, after all text is set, so SetSQL cannot drop the values.
  c.Bind(db);
  db.StreamRows([&out](const DbRow& row) { AddListed(row, out); });
  return out;
}

// Counts the ordinary rows, author filter kept and search dropped, that come before place in list
// order. Example: place (ref 5, ans 2, No 30) counts rows with ref above 5, or ref 5 and ans below
// 2, or ref 5, ans 2 and No below 30.
int32_t CountLogsBefore(TDBControl& db, const LogListQuery& query, const TTaskLogHeadRefNum& place) {
  LogListQuery plain = query;
  plain.search = nullptr;
  Conditions c = PageList(plain, "tl1");
  const std::string r = c.Param(place.ref_num);
  const std::string a = c.Param(place.ans_num);
  const std::string n = c.Param(place.No);
  c.Line("and (tl1.ref_num>" + r + " or (tl1.ref_num=" + r + " and (tl1.ans_num<" + a +
         " or (tl1.ans_num=" + a + " and tl1.No<" + n + "))))");
  return CountRows(db, query.at, c);
}

// Every log of the container in list order, manifest logs first.
std::vector<TTaskLogHead> ReadContainerLogHeads(TDBControl& db, const ContainerRef& at) {
  db.SetSQL("select " + LogColumns("tl1") + " from tblTaskLog tl1");
  db.AddSQL("where tl1.PrjNo=:PRJNO and tl1.TaskNo=:TASKNO");
  db.AddSQL("order by tl1.Manifest desc, tl1.ref_num desc, tl1.ans_num, tl1.No");
  BindContainer(db, at);
  std::vector<TTaskLogHead> heads;
  db.StreamRows([&heads](const DbRow& row) { FillLogHead(row, heads.emplace_back()); });
  return heads;
}

// The thread's log numbers in reply order, of the given kind only.
std::vector<int32_t> ReadThreadLogs(TDBControl& db, const ContainerRef& at, bool manifest, int32_t ref_num) {
  db.SetSQL("select No from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=:MANIFEST and ref_num=:REFNUM");
  db.AddSQL("order by ans_num, No");
  BindContainer(db, at);
  db.SetParam("MANIFEST", ManifestValue(manifest));
  db.SetParam("REFNUM", ref_num);
  std::vector<int32_t> numbers;
  db.ForEachRow([&numbers](const DbRow& row) { numbers.push_back(row[0].AsInteger()); });
  return numbers;
}

// An empty project list returns at once, since "in ()" is not valid SQL. The result has group 0
// because the query reads only PrjNo and TaskNo.
std::vector<ContainerRef> SearchLogContainers(TDBControl& db, const std::vector<int32_t>& projects,
                                              const TSearchLogOption& search) {
  std::vector<ContainerRef> found;
  if (projects.empty()) return found;
  Conditions c;
  c.Line("where tl.PrjNo in (" + NumberListSql(projects) + ")");
  AddSearchConditions(c, &search, "tl");
  db.SetSQL("select tl.PrjNo, tl.TaskNo from tblTaskLog tl" + c.Text());
  db.AddSQL("group by tl.PrjNo, tl.TaskNo order by tl.PrjNo, tl.TaskNo");
  c.Bind(db);
  db.StreamRows([&found](const DbRow& row) { found.push_back({0, row[0].AsInteger(), row[1].AsInteger()}); });
  return found;
}

int32_t ReadProjectLogExpire(TDBControl& db, int32_t project) {
  db.SetSQL("select LogExpire from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  // 0 when the project has no row or no value.
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

std::vector<ExpiringContainer> ReadExpiringContainers(TDBControl& db, int32_t project) {
  // Only tasks with an expiry above 0, in task number order.
  db.SetSQL("select No, LogExpire from tblTask where PrjNo=:PRJNO and LogExpire > 0 order by No");
  db.SetParam("PRJNO", project);
  std::vector<ExpiringContainer> out;
  db.ForEachRow([&out](const DbRow& row) { out.push_back({row[0].AsInteger(), row[1].AsInteger()}); });
  return out;
}

// Uses the same filter as DeleteLogs with expired_before, which checks the rows again under lock.
std::vector<int32_t> ReadExpiredLogs(TDBControl& db, const ContainerRef& at, DateTime expire) {
  db.SetSQL("select No from tblTaskLog");
  db.AddSQL("where Manifest=0 and PrjNo=:PRJNO and TaskNo=:TASKNO and LastUp < :EXPIRE order by No");
  BindContainer(db, at);
  db.SetParam("EXPIRE", expire);
  std::vector<int32_t> numbers;
  db.ForEachRow([&numbers](const DbRow& row) { numbers.push_back(row[0].AsInteger()); });
  return numbers;
}

}  // namespace ksl
