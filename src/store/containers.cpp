/*
 * Keeps a project's container tree in tblTask, with the project's own row in tblProject standing
 * in as container 0. It covers reading records, building name and number addresses from stored
 * paths such as "0|4|9|", allocating group-wide numbers, and adding, changing, detaching,
 * relocating and deleting containers. Every statement goes through one TDBControl: each function
 * sets its SQL, then binds, then runs. Functions taking a StoreTx lock rows with for update and
 * run inside the caller's change. LockSubtrees checks an unlocked tree read against the locked
 * rows and throws a deadlock-coded DbError so the change runs again.
 */
#include "store/containers.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/dbcontrol.h"
#include "records/task.h"
#include "store/categories.h"
#include "store/container_changes.h"
#include "store/deletions.h"
#include "store/favourites.h"
#include "store/folders.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/move_set.h"
#include "store/number_list.h"
#include "store/permissions.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {
namespace {

// The row of a container, or of the project for container 0: the statements
// that touch LogDate and LogCount differ only in their table and key.
void SetStampSql(TDBControl& db, const ContainerRef& ref, const std::string& columns) {
  if (ref.IsProject()) {
    db.SetSQL("update tblProject set " + columns);
    db.AddSQL("where No=:PRJNO");
  } else {
    db.SetSQL("update tblTask set " + columns);
    db.AddSQL("where PrjNo=:PRJNO and No=:TASKNO");
    // TASKNO is bound only in the branch whose statement names it.
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
}

// An ancestor row found by the address walk, matched back to the path by its number.
struct Ancestor {
  int32_t no = 0;
  std::string name;
};

// The columns of a container record, in the order FillRecord reads them.
// The project's row has no tree columns: it reads as number 0 at the top.
constexpr const char* kRecordColumns =
    "Name,OwnerNo,OwnerID,IsGroupOwner,CoordinatorNo,CoordinatorID,CopyOwner"
    ",StartDate,EndDate,UseWorkingDays,WorkingDays,UseActual,ActualDate,ActualDays"
    ",Color,BgColor,LogDate,LogCount,ShowNo,ShowDate,GantType,UseClassID,ClassID"
    ",StatusIcon,SupportIcon,FormulaFields,LogExpire,VirtualIcon,DefaultNodeStatus";
// These columns are selected ahead of kRecordColumns in every record query, so FillRecord's first
// four reads are No, TreeParent, TreeOrder and MiniTree.
constexpr const char* kTaskTreeColumns = "No,TreeParent,TreeOrder,MiniTree";
constexpr const char* kProjectTreeColumns = "0,0,0,'F'";

// Reads the tree and record columns starting at column `first`.
void FillRecord(const DbRow& row, TTaskInfoData& t, int first = 0) {
  // `first` skips columns a caller selects ahead of the record; ForEachClassTask passes 3.
  int i = first;
  t.No = row[i++].AsInteger();
  t.TreeParent = row[i++].AsInteger();
  t.TreeOrder = row[i++].AsInteger();
  t.MiniTree = row[i++].AsBoolean();
  t.Name = row[i++].AsString();
  t.OwnerNo = row[i++].AsInteger();
  t.OwnerID = row[i++].AsString();
  t.IsGroupOwner = row[i++].AsBoolean();
  t.CoordinatorNo = row[i++].AsInteger();
  t.CoordinatorID = row[i++].AsString();
  t.CopyOwner = row[i++].AsBoolean();
  t.StartDate = row[i++].AsDateTime();
  t.EndDate = row[i++].AsDateTime();
  t.UseWorkingDays = row[i++].AsBoolean();
  // Small columns arrive as integers and are narrowed to the record's field types.
  t.WorkingDays = static_cast<uint16_t>(row[i++].AsInteger());
  t.UseActual = row[i++].AsBoolean();
  t.ActualDate = row[i++].AsDateTime();
  t.ActualDays = static_cast<uint16_t>(row[i++].AsInteger());
  t.Color = row[i++].AsInteger();
  t.BgColor = row[i++].AsInteger();
  t.LogDate = row[i++].AsDateTime();
  t.LogCount = row[i++].AsInteger();
  t.ShowNo = row[i++].AsBoolean();
  t.ShowDate = static_cast<uint8_t>(row[i++].AsInteger());
  t.GantType = static_cast<uint8_t>(row[i++].AsInteger());
  t.UseClassID = row[i++].AsBoolean();
  t.ClassID = row[i++].AsString();
  t.StatusIcon = static_cast<uint8_t>(row[i++].AsInteger());
  t.SupportIcon = static_cast<uint8_t>(row[i++].AsInteger());
  t.FormulaFields = row[i++].AsString();
  t.LogExpire = row[i++].AsInteger();
  t.VirtualIcon = row[i++].AsBoolean();
  t.DefaultNodeStatus = static_cast<int8_t>(row[i++].AsInteger());
}

void InsertTaskRow(TDBControl& db, int32_t project, const TTaskInfoData& t, const std::string& parent_nos) {
  // The inserted row always starts with LogCount 0, whatever t.LogCount holds. TreeParentNos comes
  // from parent_nos, not from the record.
  db.SetSQL(
      "insert into tblTask "
      "(No,Name,PrjNo,OwnerNo,OwnerID,IsGroupOwner,CoordinatorNo,CoordinatorID,CopyOwner");
  db.AddSQL(
      ",StartDate,EndDate,UseWorkingDays,WorkingDays,UseActual,ActualDate,ActualDays,Color,BgColor,LogDate");
  db.AddSQL(
      ",LogCount,TreeParent,TreeOrder,TreeParentNos,ShowNo,ShowDate,GantType,UseClassID,ClassID,StatusIcon");
  db.AddSQL(",SupportIcon,FormulaFields,LogExpire,VirtualIcon,DefaultNodeStatus)");
  db.AddSQL("values (:NO,:NAME,:PRJNO,:OWNERNO,:OWNERID,:GRPOWNER,:COORDNO,:COORDID,:COPYOWNER");
  db.AddSQL(",:START,:END,:USEWORKDAYS,:WORKDAYS,:USEACTUAL,:ACTUAL,:ACTDAYS,:COLOR,:BGCOLOR,:LOGDATE");
  db.AddSQL(",0,:TR_PARENT,:TR_ORDER,:TR_ADDR,:SHOWNO,:SHOWDATE,:GANTTYPE,:USECLASSID,:CLASSID,:STATUSICON");
  db.AddSQL(",:SUPPORTICON,:FORMULA,:LOGEXPIRE,:VIRTUAL,:NODESTATE)");
  db.SetParam("NO", t.No);
  db.SetParam("NAME", t.Name);
  db.SetParam("PRJNO", project);
  db.SetParam("OWNERNO", t.OwnerNo);
  db.SetParam("OWNERID", t.OwnerID);
  db.SetParam("GRPOWNER", t.IsGroupOwner);
  db.SetParam("COORDNO", t.CoordinatorNo);
  db.SetParam("COORDID", t.CoordinatorID);
  db.SetParam("COPYOWNER", t.CopyOwner);
  db.SetParam("START", t.StartDate);
  db.SetParam("END", t.EndDate);
  db.SetParam("USEWORKDAYS", t.UseWorkingDays);
  db.SetParam("WORKDAYS", int32_t{t.WorkingDays});
  db.SetParam("USEACTUAL", t.UseActual);
  db.SetParam("ACTUAL", t.ActualDate);
  db.SetParam("ACTDAYS", int32_t{t.ActualDays});
  db.SetParam("COLOR", t.Color);
  db.SetParam("BGCOLOR", t.BgColor);
  db.SetParam("LOGDATE", t.LogDate);
  db.SetParam("TR_PARENT", t.TreeParent);
  db.SetParam("TR_ORDER", t.TreeOrder);
  db.SetParam("TR_ADDR", parent_nos);
  db.SetParam("SHOWNO", t.ShowNo);
  db.SetParam("SHOWDATE", int32_t{t.ShowDate});
  db.SetParam("GANTTYPE", int32_t{t.GantType});
  db.SetParam("USECLASSID", t.UseClassID);
  db.SetParam("CLASSID", t.ClassID);
  db.SetParam("STATUSICON", int32_t{t.StatusIcon});
  db.SetParam("SUPPORTICON", int32_t{t.SupportIcon});
  db.SetParam("FORMULA", t.FormulaFields);
  db.SetParam("LOGEXPIRE", t.LogExpire);
  db.SetParam("VIRTUAL", t.VirtualIcon);
  db.SetParam("NODESTATE", int32_t{t.DefaultNodeStatus});
  db.ExecSQL();
}

// The highest TreeOrder under the parent plus 1; 1 when it has no children.
int32_t NextTreeOrder(TDBControl& db, const ContainerRef& parent) {
  db.SetSQL("select max(TreeOrder) from tblTask where PrjNo=:PRJNO and TreeParent=:PARENT_NO");
  db.SetParam("PRJNO", parent.project);
  db.SetParam("PARENT_NO", parent.container);
  return static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
}

// Follows the column order of the callers' selects: No, Name, TreeParent, TreeParentNos,
// TreeOrder.
TreeRow ReadTreeRow(const DbRow& row) {
  return {row[0].AsInteger(), row[1].AsString(), row[2].AsInteger(), row[3].AsString(), row[4].AsInteger()};
}

}  // namespace

DateTime ChangeTimeNow() {
  // Drops the milliseconds within the second. For example, a time 730 ms past a whole second
  // becomes that whole second.
  const DateTime now = DateTime::Now();
  return DateTime::FromMillis(now.Millis() - now.Millis() % 1000);
}

std::optional<int32_t> ReadProjectGroup(TDBControl& db, int32_t project) {
  // Reads PNo, the group the project belongs to. Gives nullopt when the project has no row.
  db.SetSQL("select PNo from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  const std::optional<int64_t> group = db.ReadInt64();
  if (!group) return std::nullopt;
  return static_cast<int32_t>(*group);
}

// Accepts only "0|" followed by positive decimal numbers, each closed by "|". "0|4|9|" gives {4,
// 9} and "0|" gives an empty list. "0|4" (no closing bar), "0||", "0|-3|" and "0|x|" all give
// nullopt.
std::optional<std::vector<int32_t>> ParseNumbersPath(const std::string& path) {
  // rfind from position 0 acts as a prefix test.
  if (path.rfind("0|", 0) != 0) return std::nullopt;
  std::vector<int32_t> numbers;
  size_t at = 2;
  while (at < path.size()) {
    const size_t bar = path.find('|', at);
    if (bar == std::string::npos || bar == at) return std::nullopt;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(path.data() + at, path.data() + bar, value);
    // Checking `end` rejects trailing characters inside a field, such as "4a|". Checking `value`
    // rejects zero and negative numbers.
    if (error != std::errc() || end != path.data() + bar || value <= 0) return std::nullopt;
    numbers.push_back(value);
    at = bar + 1;
  }
  return numbers;
}

const TTaskAddrProc::ProjectRow& TTaskAddrProc::Project(TDBControl& db, int32_t project) {
  // One project is cached: asking again for the same number reuses the row, including a not-found
  // one. Asking for another project replaces the cache.
  if (project_.no == project) return project_;
  ProjectRow row;
  row.no = project;
  db.SetSQL("select Name, OwnerNo, IsGroupOwner from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  row.exists = db.ReadFirstRow([&row](const DbRow& r) {
    row.name = r[0].AsString();
    row.owner_no = r[1].AsInteger();
    row.group_owner = r[2].AsBoolean();
  });
  project_ = std::move(row);
  return project_;
}

std::optional<ContainerAddress> TTaskAddrProc::Address(TDBControl& db, const ContainerRef& ref) {
  const ProjectRow& project = Project(db, ref.project);
  ContainerAddress out;
  if (ref.IsProject()) {
    // A missing project row stops only the project itself. For a container it is not checked, and
    // the project name part stays empty.
    if (!project.exists) return std::nullopt;
    out.name = project.name;
    out.owner_no = project.owner_no;
    out.group_owner = project.group_owner;
    out.address = project.name + "\\";
    out.addr_nos = "0|";
    return out;
  }

  db.SetSQL("select Name, OwnerNo, IsGroupOwner, TreeParent, TreeParentNos from tblTask");
  db.AddSQL("where PrjNo=:PRJNO and No=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  std::string stored_path;
  const bool found = db.ReadFirstRow([&](const DbRow& r) {
    out.name = r[0].AsString();
    out.owner_no = r[1].AsInteger();
    out.group_owner = r[2].AsBoolean();
    out.parent = r[3].AsInteger();
    stored_path = r[4].AsString();
  });
  if (!found) return std::nullopt;

  // The ancestors named by the stored path, top first. A path that cannot be
  // read falls back to the parent alone, which is what the row says for sure.
  std::vector<int32_t> chain = ParseNumbersPath(stored_path).value_or(std::vector<int32_t>{});
  // When the path reads as "0|" or cannot be read, only the row's own parent (if any) is used.
  if (chain.empty() && out.parent > 0) chain.push_back(out.parent);
  std::vector<Ancestor> found_rows;
  if (!chain.empty()) {
    // One query fetches every ancestor. The rows come back in any order and are matched by number
    // below.
    db.SetSQL("select No, Name from tblTask where PrjNo=:PRJNO");
    db.AddSQL("and No in (" + NumberListSql(chain) + ")");
    db.SetParam("PRJNO", ref.project);
    db.ForEachRow([&](const DbRow& r) { found_rows.push_back({r[0].AsInteger(), r[1].AsString()}); });
  }
  // Walk up from the parent; a missing ancestor ends the walk.
  std::string names;
  std::string numbers;
  // Walks from the nearest ancestor upward, prepending each step, so the result reads top first.
  // Chain {4, 9} named A and B gives "A\B\" and "4|9|". If 4 has no row, the walk gives only "B\"
  // and "9|".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto row = std::find_if(found_rows.begin(), found_rows.end(),
                                  [no = *it](const Ancestor& a) { return a.no == no; });
    if (row == found_rows.end()) break;
    names.insert(0, row->name + "\\");
    numbers.insert(0, std::to_string(row->no) + "|");
  }
  // Worked example: project P and container 12 named C under chain {4, 9} give parent_address
  // "P\A\B\", parent_nos "0|4|9|", address "P\A\B\C\" and addr_nos "0|4|9|12|". parent_nos is
  // rebuilt from the rows found, not copied from the stored path.
  out.parent_address = project.name + "\\" + names;
  out.parent_nos = "0|" + numbers;
  out.address = out.parent_address + out.name + "\\";
  out.addr_nos = out.parent_nos + std::to_string(ref.container) + "|";
  return out;
}

bool TTaskAddrProc::ChangeAddress(TDBControl& db, TTaskChangeLogData& record) {
  const std::optional<ContainerAddress> address = Address(db, {0, record.PrjNo, record.TaskNo});
  // On a missing container only the two path fields are cleared. Name and owner keep whatever the
  // record held.
  if (!address) {
    record.Address.clear();
    record.AddrNos.clear();
    return false;
  }
  record.TaskName = address->name;
  record.OwnerNo = address->owner_no;
  record.IsGroupOwner = address->group_owner;
  record.Address = address->address;
  record.AddrNos = address->addr_nos;
  return true;
}

bool TTaskAddrProc::CheckTaskAddress(TDBControl& db, const ContainerRef& parent,
                                     const std::string& addr_nos) {
  // A parent at project level always passes. Otherwise addr_nos must equal the parent's stored
  // TreeParentNos plus its own number: stored "0|4|" for parent 9 needs "0|4|9|". A parent with no
  // row fails.
  if (parent.container == 0) return true;
  db.SetSQL("select TreeParentNos from tblTask");
  db.AddSQL("where PrjNo=:PRJNO and No=:TASK_NO");
  db.SetParam("PRJNO", parent.project);
  db.SetParam("TASK_NO", parent.container);
  std::string stored;
  const bool found = db.ReadFirstRow([&stored](const DbRow& r) { stored = r[0].AsString(); });
  return found && addr_nos == stored + std::to_string(parent.container) + "|";
}

void UpdateLogDate(TDBControl& db, const ContainerRef& ref, DateTime date) {
  SetStampSql(db, ref, "LogDate=:NEW_DATE");
  db.SetParam("NEW_DATE", date);
  db.ExecSQL();
}

void UpdateLogDateCount(TDBControl& db, const ContainerRef& ref, DateTime date, int32_t count) {
  SetStampSql(db, ref, "LogDate=:NEW_DATE, LogCount=:TOTAL");
  db.SetParam("NEW_DATE", date);
  db.SetParam("TOTAL", count);
  db.ExecSQL();
}

int32_t RecountLogs(TDBControl& db, const ContainerRef& ref, DateTime date) {
  // Counts first, then writes the count and date in one update.
  const int32_t count = CountLogs(db, ref);
  UpdateLogDateCount(db, ref, date, count);
  return count;
}

int32_t AllocateContainerNo(StoreTx& tx, const LogStoreLayout& layout, int32_t group) {
  tx.HoldGroup(group);  // the group's number file
  TDBControl& db = tx.Db();
  // The group's row is the lock every allocator in the group queues on, in
  // this process or any other: the next one reads the rows and the number
  // file only after this change has committed or rolled back.
  db.SetSQL("select LastTaskNo from tblProject where No=:GROUP for update");
  db.SetParam("GROUP", group);
  const std::optional<int64_t> issued = db.ReadInt64();
  // Without the group's project row there is nothing to lock, so allocation stops before any
  // write.
  if (!issued) throw DbError("Project group " + std::to_string(group) + " has no project row");
  // Container numbers are unique in the whole group, sub-projects included.
  // One max per project: the server answers each from the end of the key,
  // where a single statement over the group would scan its containers.
  std::vector<int32_t> projects;
  db.SetSQL("select No from tblProject where PNo=:GROUP");
  db.SetParam("GROUP", group);
  db.ForEachRow([&projects](const DbRow& row) { projects.push_back(row[0].AsInteger()); });
  int64_t in_use = 0;
  for (const int32_t project : projects) {
    db.SetSQL("select max(No) from tblTask where PrjNo=:PRJNO");
    db.SetParam("PRJNO", project);
    in_use = std::max(in_use, db.ReadInt64().value_or(0));
  }
  // The next number is one above the largest of three values: numbers in the group's rows, the
  // LastTaskNo already issued, and the group folder's number file (raised by KeepRemovedNo). Rows
  // up to 40, LastTaskNo 42 and file 45 give 46.
  const int64_t next =
      std::max({in_use, *issued, static_cast<int64_t>(ReadMaxNo(layout.GroupDir(group)))}) + 1;
  // The check happens in int64_t before narrowing, so INT32_MAX in use is reported instead of
  // wrapping.
  if (next > INT32_MAX) {
    throw std::runtime_error("The container numbers of group " + std::to_string(group) + " are used up");
  }
  // Written, not only locked: on a database cluster the lock holds on this
  // node only, but two nodes' writes of one row conflict at commit, and the
  // change that loses runs again with the other's number in sight.
  db.SetSQL("update tblProject set LastTaskNo=:NO where No=:GROUP");
  db.SetParam("NO", static_cast<int32_t>(next));
  db.SetParam("GROUP", group);
  db.ExecSQL();
  return static_cast<int32_t>(next);
}

void KeepRemovedNo(const LogStoreLayout& layout, const ContainerRef& ref) {
  // Only ever raises the group's number file. File 45 and container 30 leave it unchanged;
  // container 50 writes 50. A failed write throws, so the caller's change does not go on without
  // it.
  const std::string dir = layout.GroupDir(ref.group);
  if (ReadMaxNo(dir) >= ref.container) return;
  if (!SaveMaxNo(dir, ref.container)) {
    throw std::runtime_error("Cannot write the number file of group " + std::to_string(ref.group));
  }
}

std::optional<TTaskInfoData> ReadProjectInfo(TDBControl& db, int32_t project) {
  // The project reads with the literal tree columns, giving a record with No 0, no parent, order 0
  // and MiniTree off.
  db.SetSQL(std::string("select ") + kProjectTreeColumns + "," + kRecordColumns);
  db.AddSQL("from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  TTaskInfoData record;
  if (!db.ReadFirstRow([&record](const DbRow& row) { FillRecord(row, record); })) return std::nullopt;
  return record;
}

// Rows come ordered by parent, then TreeOrder descending. `fn` sees one reused record, and the
// next row overwrites it, so fn must copy what it keeps.
int64_t ForEachProjectTask(TDBControl& db, int32_t project, const std::function<void(TTaskInfoData&)>& fn) {
  db.SetSQL(std::string("select ") + kTaskTreeColumns + "," + kRecordColumns);
  db.AddSQL("from tblTask where PrjNo=:PRJNO");
  db.AddSQL("order by TreeParent, TreeOrder desc");
  db.SetParam("PRJNO", project);
  TTaskInfoData record;  // one record, refilled for every row
  return db.StreamRows([&](const DbRow& row) {
    FillRecord(row, record);
    fn(record);
  });
}

namespace {

// The rows of a class-task list: the from and where clauses and their
// parameters, shared by the list and its measure.
void AddClassTaskFilter(TDBControl& db, const ClassTaskQuery& query) {
  // The left join keeps containers without a mark: its conditions sit in ON, so a missing mark
  // gives nulls instead of dropping the row. LogNo=0 picks the container's own mark, not one of a
  // log's.
  db.AddSQL("from tblTask t left join tblUserReadLog r on r.UserNo=:READER and r.ReadType=:MARK_TYPE");
  db.AddSQL("and r.PrjNo=t.PrjNo and r.TaskNo=t.No and r.LogNo=0");
  // coordination true takes only project 0's containers; false takes those of every other project.
  db.AddSQL(query.coordination ? "where t.PrjNo=:COORD_PRJNO" : "where t.PrjNo<>:COORD_PRJNO");
  db.AddSQL("and t.UseClassID=:FLAG_ON");
  // An owner matches as a user or as a group according to IsGroupOwner, so a user number never
  // matches a group owner with the same number.
  db.AddSQL("and ((t.OwnerNo in (" + NumberListSql(query.users) + ") and t.IsGroupOwner=:FLAG_OFF)");
  db.AddSQL("or (t.OwnerNo in (" + NumberListSql(query.groups) + ") and t.IsGroupOwner=:FLAG_ON))");
  db.SetParam("READER", query.reader);
  db.SetParam("MARK_TYPE", "T");
  db.SetParam("COORD_PRJNO", 0);
  db.SetParam("FLAG_ON", true);
  db.SetParam("FLAG_OFF", false);
}

}  // namespace

int64_t ForEachClassTask(TDBControl& db, const ClassTaskQuery& query, const ClassTaskFn& fn) {
  // The reader's mark joins in by its unique key: no mark set is held in
  // memory, whatever the number of marks the reader has.
  db.SetSQL("select t.PrjNo, t.TreeParentNos, r.ReadDate,");
  // The record columns start at index 3, after PrjNo, TreeParentNos and ReadDate, which is why
  // FillRecord is called with 3.
  db.AddSQL(std::string(kTaskTreeColumns) + "," + kRecordColumns);
  AddClassTaskFilter(db, query);
  db.AddSQL("order by t.PrjNo, t.TreeParentNos, t.No");
  // Both info and task are reused across rows, so fn must copy what it keeps.
  TTaskInfoData info;  // refilled for every row
  TTeamTaskData task;
  return db.StreamRows([&](const DbRow& row) {
    FillRecord(row, info, 3);
    static_cast<TTaskBase&>(task) = info;
    task.PrjNo = row[0].AsInteger();
    task.TreeParentNos = row[1].AsString();
    std::optional<DateTime> mark;
    // A null ReadDate means the reader has no mark, and fn gets nullopt.
    if (!row[2].IsNull()) mark = row[2].AsDateTime();
    fn(task, mark);
  });
}

ClassTaskSize MeasureClassTasks(TDBControl& db, const ClassTaskQuery& query) {
  // Counts the same rows as ForEachClassTask and sums their text column lengths. Null
  // FormulaFields or TreeParentNos count as 0, and the outer coalesce turns the sum over no rows
  // into 0.
  db.SetSQL("select count(*), coalesce(sum(length(t.Name) + length(t.OwnerID) + length(t.CoordinatorID)");
  db.AddSQL(
      "+ length(t.ClassID) + coalesce(length(t.FormulaFields), 0) + coalesce(length(t.TreeParentNos), 0)),");
  db.AddSQL("0)");
  AddClassTaskFilter(db, query);
  ClassTaskSize size;
  db.ReadFirstRow([&size](const DbRow& row) {
    size.rows = row[0].AsInt64();
    size.text_bytes = row[1].AsInt64();
  });
  return size;
}

bool ContainerExists(TDBControl& db, const ContainerRef& ref) {
  if (ref.IsProject()) {
    db.SetSQL("select 1 from tblProject where No=:PRJNO");
  } else {
    db.SetSQL("select 1 from tblTask where PrjNo=:PRJNO and No=:TASKNO");
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
  return db.ReadInt64().has_value();
}

std::vector<int32_t> ReadContainerNos(TDBControl& db, int32_t project) {
  // Ascending, so DeleteProjectStore takes the last element as the highest number.
  db.SetSQL("select No from tblTask where PrjNo=:PRJNO order by No");
  db.SetParam("PRJNO", project);
  std::vector<int32_t> numbers;
  db.ForEachRow([&numbers](const DbRow& row) { numbers.push_back(row[0].AsInteger()); });
  return numbers;
}

// Reads only tblTask, so container 0 always gives nullopt; LockExisting covers the project case.
std::optional<TreeRow> LockContainerRow(StoreTx& tx, const ContainerRef& ref) {
  TDBControl& db = tx.Db();
  db.SetSQL("select No, Name, TreeParent, TreeParentNos, TreeOrder from tblTask");
  db.AddSQL("where PrjNo=:PRJNO and No=:TASKNO for update");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  std::optional<TreeRow> found;
  db.ReadFirstRow([&found](const DbRow& row) { found = ReadTreeRow(row); });
  return found;
}

bool LockExisting(StoreTx& tx, const ContainerRef& ref) {
  // The project's row is only checked here, not locked; LockRowOf locks it.
  return ref.IsProject() ? ContainerExists(tx.Db(), ref) : LockContainerRow(tx, ref).has_value();
}

namespace {

// A project's tree as one unlocked read found it: each container's parent
// and TreeParentNos, and the children of each.
struct TreeIndex {
  struct Place {
    // The parent number and TreeParentNos as stored in the row.
    int32_t parent = 0;
    std::string parent_nos;
  };
  std::unordered_map<int32_t, Place> places;
  // Keyed by parent number; top-level containers sit under 0.
  std::unordered_map<int32_t, std::vector<int32_t>> children;

  // The container and everything below it, itself first; empty when it has
  // no row. A container is taken once, so a broken tree cannot loop.
  std::vector<int32_t> Subtree(int32_t root) const {
    std::vector<int32_t> numbers;
    if (places.count(root) == 0) return numbers;
    std::unordered_set<int32_t> seen{root};
    numbers.push_back(root);
    // Breadth first, over a list that grows while it is walked. An index is used because push_back
    // can invalidate iterators.
    for (size_t i = 0; i < numbers.size(); ++i) {
      const auto kids = children.find(numbers[i]);
      if (kids == children.end()) continue;
      for (const int32_t kid : kids->second) {
        if (seen.insert(kid).second) numbers.push_back(kid);
      }
    }
    return numbers;
  }
};

TreeIndex ReadTreeIndex(TDBControl& db, int32_t project) {
  db.SetSQL("select No, TreeParent, TreeParentNos from tblTask where PrjNo=:PRJNO");
  db.SetParam("PRJNO", project);
  TreeIndex tree;
  db.ForEachRow([&tree](const DbRow& row) {
    const int32_t no = row[0].AsInteger();
    const int32_t parent = row[1].AsInteger();
    tree.places[no] = {parent, row[2].AsString()};
    tree.children[parent].push_back(no);
  });
  return tree;
}

// The server's number for a deadlock: a DbError with it counts as a lock
// conflict (IsLockConflict), after which a change runs again.
constexpr unsigned kDeadlockCode = 1213;

// Statements with a list of numbers take this many at a time.
constexpr size_t kNumbersPerStatement = 1000;

// Runs the statement, its "{}" replaced by a slice of the numbers at a time,
// handing every row to fn.
void ForEachInSlices(TDBControl& db, const std::string& statement, int32_t project,
                     const std::vector<int32_t>& numbers, const std::function<void(const DbRow&)>& fn) {
  // Both callers pass a statement with one "{}". An empty number list runs no statement, and 2500
  // numbers run slices of 1000, 1000 and 500.
  const size_t at = statement.find("{}");
  for (size_t first = 0; first < numbers.size(); first += kNumbersPerStatement) {
    const auto from = numbers.begin() + static_cast<std::ptrdiff_t>(first);
    const std::vector<int32_t> slice(
        from, from + static_cast<std::ptrdiff_t>(std::min(kNumbersPerStatement, numbers.size() - first)));
    std::string sql = statement;
    sql.replace(at, 2, NumberListSql(slice));
    db.SetSQL(sql);
    // PRJNO is bound again for each slice, since each SetSQL starts the statement over.
    db.SetParam("PRJNO", project);
    db.ForEachRow(fn);
  }
}

}  // namespace

// Reads the tree unlocked and takes each root's subtree. It then locks all those rows by primary
// key and the child ranges below them. A missing row, a changed parent or path, or a child outside
// the set means the tree changed between the read and the locks.
std::vector<std::vector<TreeRow>> LockSubtrees(StoreTx& tx, const ContainerRef& project,
                                               const std::vector<int32_t>& roots) {
  TDBControl& db = tx.Db();
  const TreeIndex tree = ReadTreeIndex(db, project.project);
  std::vector<std::vector<int32_t>> members;
  std::vector<int32_t> all;
  std::unordered_set<int32_t> in_all;
  // Overlapping roots share containers: each is locked once but listed in every subtree that holds
  // it. A root without a row gives an empty subtree.
  for (const int32_t root : roots) {
    members.push_back(tree.Subtree(root));
    for (const int32_t no : members.back()) {
      if (in_all.insert(no).second) all.push_back(no);
    }
  }

  std::unordered_map<int32_t, TreeRow> locked;
  ForEachInSlices(db,
                  "select No, Name, TreeParent, TreeParentNos, TreeOrder from tblTask force index (PRIMARY) "
                  "where PrjNo=:PRJNO and No in ({}) for update",
                  project.project, all, [&locked](const DbRow& row) {
                    TreeRow r = ReadTreeRow(row);
                    locked.emplace(r.no, std::move(r));
                  });
  // Fewer locked rows than numbers means a container was deleted after the read.
  bool unchanged = locked.size() == all.size();
  for (const auto& [no, row] : locked) {
    // `at` cannot miss, because every locked number came from `all`, which came from `places`.
    const TreeIndex::Place& place = tree.places.at(no);
    unchanged = unchanged && row.parent == place.parent && row.parent_nos == place.parent_nos;
  }
  // Their children's ranges too: one added or moved below them since the
  // read shows up here, and any later one waits for this change.
  ForEachInSlices(
      db,
      "select No from tblTask force index (ixTaskTree) where PrjNo=:PRJNO and TreeParent in ({}) for update",
      project.project, all,
      [&](const DbRow& row) { unchanged = unchanged && in_all.count(row[0].AsInteger()) > 0; });
  if (!unchanged) {
    // As after a deadlock: the change runs again and reads the tree anew.
    throw DbError("The tree of project " + std::to_string(project.project) + " changed while it was read",
                  kDeadlockCode);
  }

  std::vector<std::vector<TreeRow>> subtrees;
  for (const std::vector<int32_t>& numbers : members) {
    std::vector<TreeRow> rows;
    rows.reserve(numbers.size());
    for (const int32_t no : numbers) rows.push_back(locked.at(no));
    // Each subtree keeps its root first and sorts the rest by number.
    std::sort(rows.begin() + (rows.empty() ? 0 : 1), rows.end(),
              [](const TreeRow& a, const TreeRow& b) { return a.no < b.no; });
    subtrees.push_back(std::move(rows));
  }
  return subtrees;
}

// Unlocked. Subtrees are appended one after another, so overlapping roots repeat numbers.
std::vector<int32_t> ReadSubtreeNos(TDBControl& db, const ContainerRef& project,
                                    const std::vector<int32_t>& roots) {
  const TreeIndex tree = ReadTreeIndex(db, project.project);
  std::vector<int32_t> numbers;
  for (const int32_t root : roots) {
    const std::vector<int32_t> below = tree.Subtree(root);
    numbers.insert(numbers.end(), below.begin(), below.end());
  }
  return numbers;
}

int64_t CountChildTasks(StoreTx& tx, const ContainerRef& parent) {
  TDBControl& db = tx.Db();
  // Takes shared locks on the child rows it counts, and gives 0 when there are none.
  db.SetSQL("select count(*) from tblTask where PrjNo=:PRJNO and TreeParent=:TASKNO lock in share mode");
  db.SetParam("PRJNO", parent.project);
  db.SetParam("TASKNO", parent.container);
  return db.ReadInt64().value_or(0);
}

void AddTask(StoreTx& tx, const LogStoreLayout& layout, const ContainerRef& ref, const AddTaskInput& input,
             AddTaskResult& result) {
  // On every early return the result stays at its defaults, with parent_found false and nothing
  // written.
  result = AddTaskResult();
  TDBControl& db = tx.Db();
  // The parent is whatever TreeParent the client's record names.
  const ContainerRef parent{ref.group, ref.project, input.record.TreeParent};
  TTaskAddrProc addresses;
  TreePlace parent_place;
  if (parent.IsProject()) {
    const std::optional<ContainerAddress> project = addresses.Address(db, parent);
    if (!project) return;
    parent_place = {project->address, project->addr_nos};
  } else {
    // Locked, so the parent cannot be moved or deleted before this change ends.
    const std::optional<TreeRow> row = LockContainerRow(tx, parent);
    if (!row) return;
    parent_place.addr_nos = row->parent_nos + std::to_string(parent.container) + "|";
    // A client that sent the parent's path must match the stored one, so a parent moved since the
    // client read it is refused.
    if (input.client_parent_nos && *input.client_parent_nos != parent_place.addr_nos) return;
    const std::optional<ContainerAddress> address = addresses.Address(db, parent);
    if (!address) return;
    parent_place.address = address->address;
  }

  TTaskInfoData record = input.record;
  result.parent_found = true;
  // The number is allocated only after the parent is confirmed, so a refused add uses no number.
  result.no = AllocateContainerNo(tx, layout, ref.group);
  result.log_date = ChangeTimeNow();
  // kAfter takes one past the given order and shifts siblings from there: given 3, it takes 4, and
  // siblings at 4 and 5 become 5 and 6. kAt takes the given order and shifts from it. kLast takes
  // the maximum plus 1. Any other value keeps the record's order unshifted.
  switch (input.position) {
    case static_cast<uint16_t>(TaskPos::kAfter):
      record.TreeOrder = record.TreeOrder + 1;
      ShiftTreeOrder(db, parent, record.TreeOrder, 1);
      break;
    case static_cast<uint16_t>(TaskPos::kAt):
      ShiftTreeOrder(db, parent, record.TreeOrder, 1);
      break;
    case static_cast<uint16_t>(TaskPos::kLast):
      record.TreeOrder = NextTreeOrder(db, parent);
      break;
    default:
      break;
  }
  record.No = result.no;
  record.LogDate = result.log_date;
  record.LogCount = 0;
  result.order = record.TreeOrder;
  InsertTaskRow(db, ref.project, record, parent_place.addr_nos);

  ContainerChange change;
  change.ref = {ref.group, ref.project, result.no};
  change.date = result.log_date;
  change.user_no = input.user_no;
  change.user_id = input.user_id;
  // Built from the parent's place, so the new row is not read back. The owner's id is left empty
  // because only no and group are kept.
  change.as = ChangedAs{
      record.Name,
      {parent_place.address + record.Name + "\\", parent_place.addr_nos + std::to_string(result.no) + "|"},
      {record.OwnerNo, "", record.IsGroupOwner}};
  // Every property is marked changed, so the history lists the whole new record.
  change.history = HistoryLines(ChangeSet().set(), record);
  // With `as` given, ContainerChanged never returns false, so its result is not checked.
  ContainerChanged(tx, change);
}

void RenameContainer(TDBControl& db, const ContainerRef& ref, const std::string& name, DateTime date) {
  SetStampSql(db, ref, "Name=:NAME, LogDate=:LOGDATE");
  db.SetParam("NAME", name);
  db.SetParam("LOGDATE", date);
  db.ExecSQL();
}

void UpdateColors(TDBControl& db, const ContainerRef& ref, const Colors& colors) {
  SetStampSql(db, ref, "Color=:COLOR, BgColor=:BGCOLOR");
  db.SetParam("COLOR", colors.font);
  db.SetParam("BGCOLOR", colors.background);
  db.ExecSQL();
}

void UpdateOwner(TDBControl& db, const ContainerRef& ref, const Owner& owner, DateTime date) {
  SetStampSql(db, ref, "OwnerNo=:OWNERNO, OwnerID=:OWNERID, IsGroupOwner=:GRPOWNER, LogDate=:LOGDATE");
  db.SetParam("OWNERNO", owner.no);
  db.SetParam("OWNERID", owner.id);
  db.SetParam("GRPOWNER", owner.group);
  db.SetParam("LOGDATE", date);
  db.ExecSQL();
}

void UpdateCoordinator(TDBControl& db, const ContainerRef& ref, const Owner& coordinator, DateTime date) {
  SetStampSql(db, ref, "CoordinatorNo=:USERNO, CoordinatorID=:USERID, LogDate=:LOGDATE");
  db.SetParam("USERNO", coordinator.no);
  db.SetParam("USERID", coordinator.id);
  db.SetParam("LOGDATE", date);
  db.ExecSQL();
}

bool SetMiniTree(TDBControl& db, const ContainerRef& ref, bool value) {
  db.SetSQL("update tblTask set MiniTree=:FLAG where PrjNo=:PRJNO and No=:TASKNO");
  db.SetParam("FLAG", value);
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  // True when the update touched a row; only tblTask is updated, so container 0 always gives
  // false.
  return db.ExecSQL() > 0;
}

void ClearMiniTree(TDBControl& db, int32_t project) {
  // Clears the flag on every container of the project.
  db.SetSQL("update tblTask set MiniTree='F' where PrjNo=:PRJNO and MiniTree='T'");
  db.SetParam("PRJNO", project);
  db.ExecSQL();
}

void UpdateInfoFields(TDBControl& db, const ContainerRef& ref, const TTaskInfoData& t,
                      const InfoFields& what) {
  struct Column {
    size_t bit;
    const char* text;
  };
  static constexpr Column kColumns[] = {
      {kChangeName, "Name=:NAME"},
      {kChangeOwner, "OwnerNo=:OWNERNO, OwnerID=:OWNERID, IsGroupOwner=:GRPOWNER"},
      {kChangeCoordinator, "CoordinatorNo=:COORDNO, CoordinatorID=:COORDID"},
      {kChangeCopyOwner, "CopyOwner=:COPYOWNER"},
      {kChangeSupportIcon, "SupportIcon=:SUPPORT"},
      {kChangeStatusIcon, "StatusIcon=:STATUS"},
      {kChangeClassID, "ClassID=:CLASSID"},
      {kChangeUseClassID, "UseClassID=:USECLASSID"},
      {kChangeColor, "Color=:COLOR"},
      {kChangeBgColor, "BgColor=:BGCOLOR"},
      {kChangeGantType, "GantType=:GANTTYPE"},
      {kChangeStartDate, "StartDate=:START"},
      {kChangeEndDate, "EndDate=:END"},
      {kChangeShowDate, "ShowDate=:SHOWDATE"},
      {kChangeShowNo, "ShowNo=:SHOWNO"},
      {kChangeLogExpire, "LogExpire=:LOGEXPIRE"},
      {kChangeVirtualIcon, "VirtualIcon=:VIRTUAL"},
      {kChangeNodeStatus, "DefaultNodeStatus=:NODESTATE"},
  };
  // The SET list is built from the flagged fields only, in table order, and exactly that subset is
  // bound below. For example, Name and Color flagged with set_log_date give "Name=:NAME,
  // Color=:COLOR, LogDate=:LDATE".
  std::string columns;
  for (const Column& column : kColumns) {
    if (!what.fields[column.bit]) continue;
    if (!columns.empty()) columns += ", ";
    columns += column.text;
    // FormulaFields is written only together with ClassID, and only when with_formula is set.
    if (column.bit == kChangeClassID && what.with_formula) columns += ", FormulaFields=:FORMULA";
  }
  // With no field flagged, no statement runs, even when set_log_date is on.
  if (columns.empty()) return;
  if (what.set_log_date) columns += ", LogDate=:LDATE";
  SetStampSql(db, ref, columns);
  const auto bind = [&db, &what](size_t bit, const char* name, const auto& value) {
    if (what.fields[bit]) db.SetParam(name, value);
  };
  bind(kChangeName, "NAME", t.Name);
  bind(kChangeOwner, "OWNERNO", t.OwnerNo);
  bind(kChangeOwner, "OWNERID", t.OwnerID);
  bind(kChangeOwner, "GRPOWNER", t.IsGroupOwner);
  bind(kChangeCoordinator, "COORDNO", t.CoordinatorNo);
  bind(kChangeCoordinator, "COORDID", t.CoordinatorID);
  bind(kChangeCopyOwner, "COPYOWNER", t.CopyOwner);
  bind(kChangeSupportIcon, "SUPPORT", int32_t{t.SupportIcon});
  bind(kChangeStatusIcon, "STATUS", int32_t{t.StatusIcon});
  bind(kChangeClassID, "CLASSID", t.ClassID);
  if (what.fields[kChangeClassID] && what.with_formula) db.SetParam("FORMULA", t.FormulaFields);
  bind(kChangeUseClassID, "USECLASSID", t.UseClassID);
  bind(kChangeColor, "COLOR", t.Color);
  bind(kChangeBgColor, "BGCOLOR", t.BgColor);
  bind(kChangeGantType, "GANTTYPE", int32_t{t.GantType});
  bind(kChangeStartDate, "START", t.StartDate);
  bind(kChangeEndDate, "END", t.EndDate);
  bind(kChangeShowDate, "SHOWDATE", int32_t{t.ShowDate});
  bind(kChangeShowNo, "SHOWNO", t.ShowNo);
  bind(kChangeLogExpire, "LOGEXPIRE", t.LogExpire);
  bind(kChangeVirtualIcon, "VIRTUAL", t.VirtualIcon);
  bind(kChangeNodeStatus, "NODESTATE", int32_t{t.DefaultNodeStatus});
  if (what.set_log_date) db.SetParam("LDATE", t.LogDate);
  db.ExecSQL();
}

std::vector<ChildOrder> ReadChildContainers(TDBControl& db, const ContainerRef& parent) {
  db.SetSQL("select No,Name,OwnerID,StartDate,EndDate,TreeOrder,GantType,ClassID from tblTask");
  // No breaks ties between children with equal TreeOrder, so the order read is stable.
  db.AddSQL("where PrjNo=:PRJNO and TreeParent=:TASKNO order by TreeOrder, No");
  db.SetParam("PRJNO", parent.project);
  db.SetParam("TASKNO", parent.container);
  std::vector<ChildOrder> children;
  db.ForEachRow([&children](const DbRow& row) {
    children.push_back({row[0].AsInteger(), row[1].AsString(), row[2].AsString(), row[3].AsDateTime(),
                        row[4].AsDateTime(), row[5].AsInteger(), static_cast<uint8_t>(row[6].AsInteger()),
                        row[7].AsString()});
  });
  return children;
}

void SetTreeOrder(TDBControl& db, const ContainerRef& ref, int32_t order) {
  db.SetSQL("update tblTask set TreeOrder=:ORD_NO where PrjNo=:PRJNO and No=:TASKNO");
  db.SetParam("ORD_NO", order);
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

void ShiftTreeOrder(TDBControl& db, const ContainerRef& parent, int32_t from, int32_t by) {
  // Every sibling at or above `from` moves by `by`: from 3 by 1 turns orders 3, 4, 7 into 4, 5, 8
  // and leaves 1 and 2.
  db.SetSQL("update tblTask set TreeOrder=TreeOrder+(:INC)");
  db.AddSQL("where PrjNo=:PRJNO and TreeParent=:PARENT_NO and :ORDNO <= TreeOrder");
  db.SetParam("INC", by);
  db.SetParam("PRJNO", parent.project);
  db.SetParam("PARENT_NO", parent.container);
  db.SetParam("ORDNO", from);
  db.ExecSQL();
}

// Takes the container out of its place. Its children move up to its parent, every path below it
// drops its number, and it becomes top level with no children. Change-log and favourite addresses
// below it are then shifted, and its own links get the new top-level place.
TreePlace DetachContainer(StoreTx& tx, const ContainerRef& ref, const ContainerAddress& place) {
  TDBControl& db = tx.Db();
  // The children take its place under its parent...
  db.SetSQL("update tblTask set TreeParent=:NEW_PARENT_TASKNO");
  db.AddSQL("where PrjNo=:PRJNO and TreeParent=:CUR_PARENT_TASKNO");
  // A negative parent is stored as 0, at the top.
  db.SetParam("NEW_PARENT_TASKNO", std::max(place.parent, 0));
  db.SetParam("PRJNO", ref.project);
  db.SetParam("CUR_PARENT_TASKNO", ref.container);
  db.ExecSQL();
  // ...and every path below it loses its number.
  db.SetSQL("update tblTask set TreeParentNos=CONCAT(:NEW_ADDRNO, SUBSTRING(TreeParentNos, :NO_LENTH))");
  db.AddSQL("where PrjNo=:PRJNO and INSTR(TreeParentNos, :CUR_ADDRNO)=1");
  db.SetParam("NEW_ADDRNO", place.parent_nos);
  db.SetParam("NO_LENTH", static_cast<int32_t>(place.addr_nos.size() + 1));
  db.SetParam("PRJNO", ref.project);
  db.SetParam("CUR_ADDRNO", place.addr_nos);
  db.ExecSQL();
  // The container itself is reset last, after the statements that read its old place under its
  // parent.
  db.SetSQL("update tblTask set TreeParent=0, TreeParentNos='0|' where PrjNo=:PRJNO and No=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();

  PlaceChange below;
  below.from = ref;
  below.to = ref;
  below.old_place = {place.address, place.addr_nos};
  below.new_place = {place.parent_address, place.parent_nos};
  // The container's own entries are left out of this address shift.
  below.skip_self = true;
  MoveChangeLogAddresses(db, below);
  MoveFavouriteAddresses(db, below);

  TTaskAddrProc addresses;
  const std::optional<ContainerAddress> project = addresses.Address(db, {ref.group, ref.project, 0});
  TreePlace top;
  // Without a project row, the address starts with the container's name alone.
  top.address = (project ? project->address : std::string()) + place.name + "\\";
  top.addr_nos = "0|" + std::to_string(ref.container) + "|";
  SetContainerLinkPlace(db, ref, top);
  return top;
}

void RelocateTaskRows(StoreTx& tx, const MoveSet& move) {
  TDBControl& db = tx.Db();
  // One statement renumbers and moves every source-project row listed in the moved table. A
  // NewOrder below 0 keeps the row's TreeOrder, and the owner columns change only when new_owner
  // is set.
  db.SetSQL(std::string("update tblTask t join ") + kMovedTable + " m on t.No=m.OldNo");
  db.AddSQL("set t.PrjNo=:NEW_PRJNO, t.No=m.NewNo, t.TreeParent=m.NewParent, t.TreeParentNos=m.NewParentNos");
  db.AddSQL(", t.TreeOrder=if(m.NewOrder>=0, m.NewOrder, t.TreeOrder)");
  if (move.new_owner) db.AddSQL(", t.OwnerNo=:OWNERNO, t.OwnerID=:OWNERID, t.IsGroupOwner=:GRPOWNER");
  db.AddSQL("where t.PrjNo=:SRC_PRJNO");
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJNO", move.from.project);
  if (move.new_owner) {
    db.SetParam("OWNERNO", move.new_owner->no);
    db.SetParam("OWNERID", move.new_owner->id);
    db.SetParam("GRPOWNER", move.new_owner->group);
  }
  db.ExecSQL();
}

void DeleteTaskRow(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblTask where PrjNo=:PRJNO and No=:TASKNO");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

DeleteOutcome DeleteContainer(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash,
                              const ContainerRef& ref) {
  tx.HoldGroup(ref.group);
  // Locked first, so a change adding below it waits and then finds it gone.
  if (!LockContainerRow(tx, ref)) return DeleteOutcome::kMissing;
  // A container with children is refused before anything is written: no number is kept and no
  // folder is taken.
  if (CountChildTasks(tx, ref) > 0) return DeleteOutcome::kHasChildren;
  // The number goes into the group's number file before the row goes, so AllocateContainerNo does
  // not issue it again.
  KeepRemovedNo(layout, ref);
  trash.Take(tx, layout.ContainerDir(ref), {TrashEntry::Kind::kContainer, {ref, 0}});
  // After a lost commit answer: landed when the row is gone; else the
  // folder comes back out of the trash, and when it cannot be told it stays
  // there for the start-up sweep.
  tx.LandedIf([ref](TDBControl& check) { return !ContainerExists(check, ref); }, [] {});
  TDBControl& db = tx.Db();
  // Everything keyed to the container is deleted in the same change as its row, so a rollback
  // keeps them together.
  DeleteContainerLogs(db, ref);
  RecordDeletion(db, ref);
  DeleteItemUsers(db, {ref.project, ref.container, kRefContainer});
  DeleteTaskRow(db, ref);
  DeleteCategoryTaskRows(db, ref);
  DeleteContainerReadMarks(db, ref);
  DeleteChangeLogRow(db, ref);
  DeleteContainerLinks(db, ref);
  DeleteRepoTaskPrefix(db, ref);
  DeleteHistory(db, ref);
  DeleteQueueOrders(db, ref);
  return DeleteOutcome::kDeleted;
}

std::optional<ProjectState> ReadProjectState(TDBControl& db, int32_t project) {
  db.SetSQL("select PNo, ProjEnabled from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  std::optional<ProjectState> state;
  db.ReadFirstRow([&state](const DbRow& row) {
    state = ProjectState{row[0].AsInteger(), row[1].AsBoolean()};
  });
  return state;
}

bool GroupHasEnabledProject(TDBControl& db, int32_t group) {
  // ProjEnabled is compared with the literal 'T'.
  db.SetSQL("select 1 from tblProject where PNo=:PNO and ProjEnabled='T' limit 1");
  db.SetParam("PNO", group);
  return db.ReadInt64().has_value();
}

void DeleteProjectStore(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash, const ContainerRef& ref) {
  tx.HoldGroup(ref.group);
  // For the group's own project the whole group folder goes to the trash at once. No rows are
  // deleted here in either case.
  if (ref.project == ref.group) {
    trash.Take(tx, layout.GroupDir(ref.group), {TrashEntry::Kind::kGroup, {ref, 0}});
    return;
  }
  TDBControl& db = tx.Db();
  const std::vector<int32_t> numbers = ReadContainerNos(db, ref.project);
  // The highest number comes last in the ascending list and is kept before the folders go.
  if (!numbers.empty()) KeepRemovedNo(layout, {ref.group, ref.project, numbers.back()});
  for (const int32_t no : numbers) {
    const ContainerRef container{ref.group, ref.project, no};
    trash.Take(tx, layout.ContainerDir(container), {TrashEntry::Kind::kFiles, {container, 0}});
    RecordDeletion(db, container);
  }
  const ContainerRef own{ref.group, ref.project, 0};
  // The project's own folder, as container 0, goes separately from its containers' folders.
  trash.Take(tx, layout.ContainerDir(own), {TrashEntry::Kind::kFiles, {own, 0}});
}

bool LockRowOf(StoreTx& tx, const ContainerRef& ref) {
  TDBControl& db = tx.Db();
  if (ref.IsProject()) {
    // Unlike LockExisting, this locks the project's row too.
    db.SetSQL("select No from tblProject where No=:PRJNO for update");
  } else {
    db.SetSQL("select No from tblTask where PrjNo=:PRJNO and No=:TASKNO for update");
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
  return db.ReadInt64().has_value();
}

}  // namespace ksl
