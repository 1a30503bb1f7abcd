/*
 * Reads and writes container and project rows: a project's group, container addresses, the
 * LogDate/LogCount stamps and new container numbers. TTaskAddrProc::Address reads the project row
 * through a one-entry cache, then the container row, then the ancestors its stored TreeParentNos
 * lists, in one IN query. From these it assembles the names path and the numbers path;
 * ChangeAddress copies that result into a change-log record. The stamp functions share one
 * statement builder that picks tblProject or tblTask by whether the reference is the project.
 * AllocateContainerNo needs the caller's transaction, since its row lock lasts only until the
 * change ends.
 */
#include "projsvc/store/containers.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "db/dbcontrol.h"
#include "projsvc/store/log_store.h"
#include "projsvc/store/logs.h"
#include "projsvc/store/number_list.h"
#include "projsvc/store/store.h"
#include "records/task.h"

namespace ksl {
namespace {

// The row of a container, or of the project for container 0: the statements
// that touch LogDate and LogCount differ only in their table and key.
void SetStampSql(TDBControl& db, const ContainerRef& ref, const std::string& columns) {
  // Container 0 is the project itself: its stamps live on its tblProject row, keyed by No alone,
  // so no TASKNO is bound.
  if (ref.IsProject()) {
    db.SetSQL("update tblProject set " + columns);
    db.AddSQL("where No=:PRJNO");
  } else {
    db.SetSQL("update tblTask set " + columns);
    db.AddSQL("where PrjNo=:PRJNO and No=:TASKNO");
    db.SetParam("TASKNO", ref.container);
  }
  db.SetParam("PRJNO", ref.project);
}

// One row of the ancestor query, matched back to the chain by its number, since the IN query
// returns rows in no set order.
struct Ancestor {
  int32_t no = 0;
  std::string name;
};

}  // namespace

std::optional<int32_t> ReadProjectGroup(TDBControl& db, int32_t project) {
  db.SetSQL("select PNo from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  const std::optional<int64_t> group = db.ReadInt64();
  // A missing row gives nullopt; otherwise the 64-bit column value is narrowed to a 32-bit project
  // number.
  if (!group) return std::nullopt;
  return static_cast<int32_t>(*group);
}

std::optional<std::vector<int32_t>> ParseNumbersPath(const std::string& path) {
  // The text must start with the root "0|", and each number after it must be positive and followed
  // by "|". For example, "0|3|9|" gives 3, 9 and "0|" gives an empty list, while "0|3", "0||",
  // "0|-1|" and "0|3x|" all give nullopt.
  if (path.rfind("0|", 0) != 0) return std::nullopt;
  std::vector<int32_t> numbers;
  size_t at = 2;
  while (at < path.size()) {
    const size_t bar = path.find('|', at);
    if (bar == std::string::npos || bar == at) return std::nullopt;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(path.data() + at, path.data() + bar, value);
    if (error != std::errc() || end != path.data() + bar || value <= 0) return std::nullopt;
    numbers.push_back(value);
    at = bar + 1;
  }
  return numbers;
}

const TTaskAddrProc::ProjectRow& TTaskAddrProc::Project(TDBControl& db, int32_t project) {
  // This is a one-entry cache: a repeated project number returns the kept row without a query,
  // even when that row was found missing.
  if (project_.no == project) return project_;
  ProjectRow row;
  row.no = project;
  db.SetSQL("select Name, OwnerNo, IsGroupOwner from tblProject where No=:PRJNO");
  db.SetParam("PRJNO", project);
  // exists only records whether a row came back; a missing project keeps the empty name and owner
  // -1.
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
    // Only the project itself fails on a missing project row; containers go on and build their
    // paths on the empty project name.
    if (!project.exists) return std::nullopt;
    out.name = project.name;
    out.owner_no = project.owner_no;
    out.group_owner = project.group_owner;
    out.address = project.name + "\\";
    // For example, project "Alpha" gives address "Alpha\" and addr_nos "0|", with parent_address
    // and parent_nos left empty.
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
  // For example, TreeParentNos "0|3|9|" gives chain 3, 9. An unreadable value with TreeParent 9
  // gives chain 9. An empty chain with no positive parent skips the ancestor query.
  if (chain.empty() && out.parent > 0) chain.push_back(out.parent);
  std::vector<Ancestor> found_rows;
  if (!chain.empty()) {
    db.SetSQL("select No, Name from tblTask where PrjNo=:PRJNO");
    db.AddSQL("and No in (" + NumberListSql(chain) + ")");
    db.SetParam("PRJNO", ref.project);
    db.ForEachRow([&](const DbRow& r) { found_rows.push_back({r[0].AsInteger(), r[1].AsString()}); });
  }
  // Walk up from the parent; a missing ancestor ends the walk.
  std::string names;
  std::string numbers;
  // The walk goes from the nearest ancestor upward and puts each name in front, so the result
  // reads top first. For example, with chain 3, 9 where only 9 ("B") is found, names is "B\",
  // numbers is "9|", and the walk stops at 3.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto row = std::find_if(found_rows.begin(), found_rows.end(),
                                  [no = *it](const Ancestor& a) { return a.no == no; });
    if (row == found_rows.end()) break;
    names.insert(0, row->name + "\\");
    numbers.insert(0, std::to_string(row->no) + "|");
  }
  // For example, project "Alpha", ancestors 3 "A" and 9 "B" and container 12 "C" give
  // parent_address "Alpha\A\B\", parent_nos "0|3|9|", address "Alpha\A\B\C\" and addr_nos
  // "0|3|9|12|".
  out.parent_address = project.name + "\\" + names;
  out.parent_nos = "0|" + numbers;
  out.address = out.parent_address + out.name + "\\";
  out.addr_nos = out.parent_nos + std::to_string(ref.container) + "|";
  return out;
}

bool TTaskAddrProc::ChangeAddress(TDBControl& db, TTaskChangeLogData& record) {
  // Address reads only the project and container numbers of the reference, so the first field is
  // left 0.
  const std::optional<ContainerAddress> address = Address(db, {0, record.PrjNo, record.TaskNo});
  if (!address) {
    // Only the two paths are cleared; the record's name, owner and group-owner flag keep whatever
    // they held before.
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
  // A project has no tree above it, so a parent of 0 passes without a query.
  if (parent.container == 0) return true;
  db.SetSQL("select TreeParentNos from tblTask");
  db.AddSQL("where PrjNo=:PRJNO and No=:TASK_NO");
  db.SetParam("PRJNO", parent.project);
  db.SetParam("TASK_NO", parent.container);
  std::string stored;
  const bool found = db.ReadFirstRow([&stored](const DbRow& r) { stored = r[0].AsString(); });
  // For example, parent 9 with TreeParentNos "0|3|" passes only for addr_nos "0|3|9|"; a parent
  // without a row always fails.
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
  const int32_t count = CountLogs(db, ref);
  UpdateLogDateCount(db, ref, date, count);
  return count;
}

int32_t AllocateContainerNo(StoreTx& tx, const TLogStore& layout, int32_t group) {
  TDBControl& db = tx.Db();
  // The group's row is the lock every allocator in the group queues on, in
  // this process or any other: the next one reads the rows and the number
  // file only after this change has committed or rolled back.
  db.SetSQL("select No from tblProject where No=:GROUP for update");
  db.SetParam("GROUP", group);
  // Without the group's row there is nothing to lock, so no number is handed out.
  if (!db.ReadInt64()) {
    throw DbError("Project group " + std::to_string(group) + " has no project row");
  }
  // Container numbers are unique in the whole group, sub-projects included.
  db.SetSQL("select max((select max(t.No) from tblTask t where t.PrjNo=p.No))");
  db.AddSQL("from tblProject p where p.PNo=:GROUP");
  db.SetParam("GROUP", group);
  const int64_t in_use = db.ReadInt64().value_or(0);
  // For example, if the highest row in use is 40 but the number file already holds 57 after
  // deletions, the new number comes out above both; the label names the group in the error text.
  return IssueNextNumber(layout.GroupDir(group), in_use, "group " + std::to_string(group));
}

}  // namespace ksl
