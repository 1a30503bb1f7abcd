/*
 * Runs the Servers dialog's statements on tblSvrConf and tblProject over the caller's connection,
 * binding every value as a parameter. A new server number is Max(No)+1, read under a row lock, so
 * inserts in one transaction follow one another. The checks before a delete or insert read their
 * counts with "for update" in the same transaction as the change. Project 0 is created by the
 * shared InsertCoordinateProject, either on its own or after the pending placeholder servers in
 * one transaction.
 */
#include "console/core/servers_store.h"

#include "db/dbcontrol.h"
#include "records/task.h"
#include "store/projects.h"

namespace ksl {

namespace {

constexpr int32_t kCoordinateNo = 0;

// An empty table gives no value, taken as 0, so the first server gets number 1. "for update" keeps
// the rows read locked until the caller's transaction ends.
int32_t NextServerNo(TDBControl& db) {
  db.SetSQL("select Max(No) from tblSvrConf for update");
  return static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
}

// Every caller here runs this inside a transaction, so the locked maximum still holds when the
// insert runs. The registration date is set by the database, not bound.
ServerRow InsertServer(TDBControl& db, int32_t type, const std::string& address, int32_t port) {
  ServerRow row{NextServerNo(db), type, address, port};
  db.SetSQL(
      "insert into tblSvrConf (NO, SvrType, Address, Port, RegistDate)"
      " values (:SVRNO, :SVRTYPE, :ADDR, :PORT, now())");
  db.SetParam("SVRNO", row.No);
  db.SetParam("SVRTYPE", row.Type);
  db.SetParam("ADDR", row.Address);
  db.SetParam("PORT", row.Port);
  db.ExecSQL();
  return row;
}

}  // namespace

std::vector<ServerRow> ReadServers(TDBControl& db) {
  db.SetSQL("select No, SvrType, Address, Port from tblSvrConf order by SvrType, No");
  std::vector<ServerRow> rows;
  db.ForEachRow([&rows](const DbRow& row) {
    rows.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(), row[3].AsInteger()});
  });
  return rows;
}

ServerRow AddServer(TDBControl& db, int32_t type, const std::string& address, int32_t port) {
  return RunTransaction(db, [&]() -> ServerRow {
    ServerRow row = InsertServer(db, type, address, port);
    return row;
  });
}

void ChangeServer(TDBControl& db, int32_t no, const std::string& address, int32_t port) {
  db.SetSQL("update tblSvrConf set Address=:ADDR, Port=:PORT where NO=:SVRNO");
  db.SetParam("ADDR", address);
  db.SetParam("PORT", port);
  db.SetParam("SVRNO", no);
  db.ExecSQL();
}

// All main rows are deleted before the insert, so the new number is computed with the old main
// rows already gone.
ServerRow ReplaceMainServer(TDBControl& db, const std::string& address, int32_t port) {
  return RunTransaction(db, [&]() -> ServerRow {
    db.SetSQL("delete from tblSvrConf where SvrType=:SVRTYPE");
    db.SetParam("SVRTYPE", kSvrMain);
    db.ExecSQL();
    ServerRow row = InsertServer(db, kSvrMain, address, port);
    return row;
  });
}

// When the count is above zero it returns before the delete and without calling Commit.
bool DeleteServer(TDBControl& db, int32_t no) {
  DbTransaction tx(db);
  // Checked inside the transaction, with the projects naming it locked, so
  // a project moved onto it meanwhile is seen.
  db.SetSQL("select count(*) from tblProject where ProjSvrNo=:SVRNO or RepoSvrNo=:SVRNO for update");
  db.SetParam("SVRNO", no);
  if (db.ReadInt64().value_or(0) > 0) return false;
  db.SetSQL("delete from tblSvrConf where NO=:SVRNO");
  db.SetParam("SVRNO", no);
  db.ExecSQL();
  tx.Commit();
  return true;
}

std::vector<ProjectRow> ReadProjects(TDBControl& db) {
  db.SetSQL(
      "select No, PNo, Name, ProjSvrNo, RepoSvrNo, ProjEnabled from tblProject"
      " order by OrdNo, ChildOrdNo, No");
  std::vector<ProjectRow> rows;
  db.ForEachRow([&rows](const DbRow& row) {
    rows.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(), row[3].AsInteger(),
                    row[4].AsInteger(), row[5].AsBoolean()});
  });
  return rows;
}

// The left join keeps servers without projects at count 0. Rows come by ascending No, and only a
// strictly smaller count replaces the best, so ties go to the lowest number. With counts {3: 2, 5:
// 0, 8: 0} the result is 5.
int32_t LeastUsedServer(TDBControl& db, int32_t type) {
  const bool project_kind = type == kSvrProject;
  db.SetSQL(std::string("select s.No,count(p.No) from tblSvrConf s left join tblProject p on s.No = ") +
            (project_kind ? "p.ProjSvrNo" : "p.RepoSvrNo") +
            " where s.SvrType = :SVRTYPE group by s.No order by s.No");
  db.SetParam("SVRTYPE", type);
  int32_t best = -1;
  int64_t best_count = 0;
  db.ForEachRow([&](const DbRow& row) {
    if (best == -1 || row[1].AsInt64() < best_count) {
      best = row[0].AsInteger();
      best_count = row[1].AsInt64();
    }
  });
  return best;
}

// Matches on PNO only. This covers the main project too, because its PNo equals its own No.
void MoveGroupToProjectServer(TDBControl& db, int32_t group, int32_t server_no) {
  db.SetSQL("update tblProject set ProjSvrNo=:SVRNO where PNO=:PARENT");
  db.SetParam("SVRNO", server_no);
  db.SetParam("PARENT", group);
  db.ExecSQL();
}

// Changes the repository server of this one project's row only, not of the group.
void MoveRepositories(TDBControl& db, int32_t project, int32_t server_no) {
  db.SetSQL("update tblProject set RepoSvrNo=:SVRNO where NO=:PRJNO");
  db.SetParam("SVRNO", server_no);
  db.SetParam("PRJNO", project);
  db.ExecSQL();
}

void SetProjectEnabled(TDBControl& db, int32_t project, bool enabled) {
  db.SetSQL("update tblProject set ProjEnabled=:FALG where NO=:PRJNO");
  db.SetParam("FALG", enabled);
  db.SetParam("PRJNO", project);
  db.ExecSQL();
}

namespace {

// Inside the caller's transaction.
bool InsertCoordinateProject(TDBControl& db) {
  db.SetSQL("select count(*) from tblProject where No=:NO for update");
  db.SetParam("NO", kCoordinateNo);
  if (db.ReadInt64().value_or(0) > 0) return false;
  const int32_t project_server = LeastUsedServer(db, kSvrProject);
  const int32_t repository_server = LeastUsedServer(db, kSvrRepository);
  // A default-constructed TTaskInfoData supplies the owner number and ID.
  const TTaskInfoData fresh;
  ProjectSummary coordinate;
  coordinate.no = kCoordinateNo;
  coordinate.group = kCoordinateNo;
  coordinate.name = "Coordinate";
  coordinate.server = project_server;
  coordinate.repository = repository_server;
  coordinate.enabled = true;
  coordinate.owner_no = fresh.OwnerNo;
  coordinate.owner_id = fresh.OwnerID;
  InsertProjectRow(db, coordinate, 0, 0);
  return true;
}

}  // namespace

// Commits even when project 0 already existed; nothing has been written in that case.
bool CreateCoordinateProject(TDBControl& db) {
  DbTransaction tx(db);
  const bool created = InsertCoordinateProject(db);
  tx.Commit();
  return created;
}

// Each placeholder's kind is counted again under lock, so a kind that has gained a server since
// the dialog read the list is skipped. Project 0 is inserted after the servers, so LeastUsedServer
// can pick one added just before.
PendingSaved SavePendingServers(TDBControl& db, const std::vector<ServerRow>& placeholders, bool coordinate) {
  PendingSaved saved;
  DbTransaction tx(db);
  for (const ServerRow& placeholder : placeholders) {
    db.SetSQL("select count(*) from tblSvrConf where SvrType=:SVRTYPE for update");
    db.SetParam("SVRTYPE", placeholder.Type);
    if (db.ReadInt64().value_or(0) > 0) continue;
    saved.added.push_back(InsertServer(db, placeholder.Type, placeholder.Address, placeholder.Port));
  }
  if (coordinate) saved.coordinate_created = InsertCoordinateProject(db);
  tx.Commit();
  return saved;
}

}  // namespace ksl
