/*
 * Creates, lists, renames and enables projects in tblProject. Creating and renaming first take a
 * server-wide named lock, then run their work through RunChange, which wraps it in a transaction
 * and retries on lock conflicts or duplicate keys, up to five attempts. CreateOnce checks the name
 * and derives the group, servers, order numbers and owner. It then takes the next number not
 * blocked by a leftover folder, inserts the row and, for a main project, makes its folder before
 * the commit. Project 0 is never listed, read for update or taken as a group.
 */
#include "store/projects.h"

#include <filesystem>
#include <system_error>

#include "db/dbcontrol.h"
#include "records/task.h"
#include "shared/datetime.h"
#include "shared/services.h"
#include "store/log_store.h"
#include "store/refs.h"
#include "store/servers.h"

namespace ksl {

namespace {

constexpr int32_t kCoordinateNo = 0;
constexpr size_t kMaxNameBytes = 255;
constexpr unsigned kDuplicateKey = 1062;
constexpr int kAttempts = 5;

constexpr const char* kSummaryColumns =
    "select No, PNo, Name, ProjSvrNo, RepoSvrNo, ProjEnabled, OwnerNo, OwnerID from tblProject";

ProjectSummary ReadSummary(const DbRow& row) {
  return {row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(),  row[3].AsInteger(),
          row[4].AsInteger(), row[5].AsBoolean(), row[6].AsInteger(), row[7].AsString()};
}

// Runs a change as one transaction, again from its start when a concurrent
// change made it fail in a way that running it again resolves: a lock
// conflict, or a duplicate key on the number it had just taken.
template <typename Fn>
auto RunChange(TDBControl& db, Fn&& fn) {
  // Each attempt opens a new transaction and reruns fn from its start, so fn must redo all its
  // reads. A DbError that is neither a lock conflict nor a duplicate key, or any DbError on the
  // fifth attempt, is rethrown. Errors of other types pass straight out.
  for (int attempt = 1;; ++attempt) {
    try {
      DbTransaction tx(db);
      auto result = fn();
      tx.Commit();
      return result;
    } catch (const DbError& error) {
      const bool again = IsLockConflict(error) || error.Code() == kDuplicateKey;
      if (!again || attempt == kAttempts) throw;
    }
  }
}

// Creators and renamers of projects, in every process sharing the
// database, queue on one named lock of the server, so two of them never
// check the same name or take the same number at once. (A row lock cannot
// do it: the new row lies in the gap after the last one, where two
// transactions' locks do not exclude each other and their inserts deadlock.)
// Held from before the transaction until after its end.
class ProjectNamesLock {
 public:
  explicit ProjectNamesLock(TDBControl& db) : db_(db) {
    db_.SetSQL("select get_lock(:NAME, :WAIT)");
    db_.SetParam("NAME", kLockName);
    db_.SetParam("WAIT", kWaitSeconds);
    // get_lock gives 1 once the lock is held. A timeout after kWaitSeconds, or a NULL read as 0,
    // throws, so a constructed object always holds the lock.
    if (db_.ReadInt64().value_or(0) != 1) {
      throw DbError("Another program has been creating or renaming projects for " +
                    std::to_string(kWaitSeconds) + " s; try again");
    }
  }
  // Errors from the release are swallowed because the destructor must not throw.
  ~ProjectNamesLock() {
    try {
      db_.SetSQL("select release_lock(:NAME)");
      db_.SetParam("NAME", kLockName);
      db_.ReadInt64();
    } catch (const std::exception&) {
      // The server releases it with the connection.
    }
  }
  ProjectNamesLock(const ProjectNamesLock&) = delete;
  ProjectNamesLock& operator=(const ProjectNamesLock&) = delete;

 private:
  static constexpr const char* kLockName = "kestrelune.project_names";
  static constexpr int32_t kWaitSeconds = 30;
  TDBControl& db_;
};

void CheckNameFree(TDBControl& db, const std::string& name, int32_t except) {
  // The name's own problems are checked before the query, so an invalid name never reaches the
  // table. except skips the project being renamed; CreateOnce passes −1.
  if (const std::string problem = ProjectNameProblem(name); !problem.empty()) throw ProjectRefused(problem);
  db.SetSQL("select No from tblProject where Name=:NAME and No<>:NO");
  db.SetParam("NAME", name);
  db.SetParam("NO", except);
  if (const std::optional<int64_t> other = db.ReadInt64()) {
    throw ProjectRefused("Project #" + std::to_string(*other) + " is already named \"" + name +
                         "\": choose another name");
  }
}

struct Owner {
  int32_t no = 0;
  std::string id{kUnassigned};
};

// With an ID, an unknown or deleted user is refused. Without one, the lowest-numbered non-deleted
// admin becomes owner, and with no such admin the owner stays number 0 with kUnassigned.
Owner FindOwner(TDBControl& db, const std::optional<std::string>& id) {
  Owner owner;
  if (id) {
    db.SetSQL("select No, ID from tblUser where ID=:ID and IsDeleted<>:YES_FLAG");
    db.SetParam("ID", *id);
  } else {
    db.SetSQL(
        "select No, ID from tblUser where Admin=:YES_FLAG and IsDeleted<>:YES_FLAG order by No limit 1");
  }
  db.SetParam("YES_FLAG", true);
  const bool found = db.ReadFirstRow([&owner](const DbRow& row) {
    owner.no = row[0].AsInteger();
    owner.id = row[1].AsString();
  });
  if (id && !found) throw ProjectRefused("No user has the login ID \"" + *id + "\"");
  return owner;
}

std::string ServerList(const std::vector<ProjectServer>& servers) {
  std::string text;
  for (const ProjectServer& s : servers) {
    text += "\n  #" + std::to_string(s.no) + " " + s.address + ":" + std::to_string(s.port);
  }
  return text;
}

int32_t ChooseProjectServer(TDBControl& db, std::optional<int32_t> wanted) {
  const std::vector<ProjectServer> servers = ReadProjectServers(db);
  if (servers.empty()) {
    throw ProjectRefused(
        "The server table lists no project server: add one in the console's Servers dialog first");
  }
  // With no server asked for, a single project server is taken, and several are refused with their
  // list.
  if (!wanted) {
    if (servers.size() == 1) return servers.front().no;
    throw ProjectRefused("There are several project servers; choose one by its number:" +
                         ServerList(servers));
  }
  for (const ProjectServer& s : servers) {
    if (s.no == *wanted) return s.no;
  }
  throw ProjectRefused("Server #" + std::to_string(*wanted) +
                       " is not a project server; the project servers are:" + ServerList(servers));
}

// The repository server with the fewest projects (the lowest number among
// equals); 0 when the table has none.
int32_t LeastUsedRepository(TDBControl& db) {
  // The left join counts 0 for a repository server no project uses, so such a server is chosen
  // first; ties go to the lower number.
  db.SetSQL("select s.No from tblSvrConf s left join tblProject p on s.No=p.RepoSvrNo");
  db.AddSQL("where s.SvrType=:SVRTYPE group by s.No order by count(p.No), s.No limit 1");
  db.SetParam("SVRTYPE", static_cast<int32_t>(kSvrRepository));
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

bool FolderExists(const std::string& dir) {
  std::error_code error;
  // The error_code overload returns false when the check itself fails, instead of throwing.
  return std::filesystem::exists(dir, error);
}

// Where a project's own logs would lie: its group folder for a main
// project, its "P" folder for a sub-project.
std::string ProjectFolder(const LogStoreLayout& layout, int32_t no, int32_t group) {
  return no == group ? layout.GroupDir(no) : layout.ContainerDir(ContainerRef{group, no, 0});
}

ProjectSummary CreateOnce(TDBControl& db, const NewProject& request, const LogStoreLayout* layout,
                          std::string& made) {
  CheckNameFree(db, request.name, -1);
  ProjectSummary p;
  p.name = request.name;
  p.enabled = true;
  int32_t ord_no = 0;
  int32_t child_ord_no = 0;
  // For a sub-project, the group row is locked for update and must be a main project (PNo=No)
  // other than 0. The sub-project then inherits the group's servers.
  if (request.group) {
    std::optional<ProjectSummary> group;
    db.SetSQL(std::string(kSummaryColumns) + " where No=:GROUP and PNo=No and No<>:COORD for update");
    db.SetParam("GROUP", *request.group);
    db.SetParam("COORD", kCoordinateNo);
    db.ReadFirstRow([&group](const DbRow& row) { group = ReadSummary(row); });
    if (!group) {
      throw ProjectRefused(
          "Project #" + std::to_string(*request.group) +
          " is not a main project: a sub-project needs the number of its group's main project");
    }
    if (request.server && *request.server != group->server) {
      throw ProjectRefused("A sub-project lives on its group's project server #" +
                           std::to_string(group->server));
    }
    p.group = group->no;
    p.server = group->server;
    p.repository = group->repository;
    // The sub-project shares the group's OrdNo and takes the next ChildOrdNo among the group's
    // rows. If the highest is 3, it gets 4.
    db.SetSQL("select OrdNo, coalesce((select max(ChildOrdNo) from tblProject where PNo=:GROUP), 0)");
    db.AddSQL("from tblProject where No=:GROUP");
    db.SetParam("GROUP", p.group);
    db.ReadFirstRow([&](const DbRow& row) {
      ord_no = row[0].AsInteger();
      child_ord_no = row[1].AsInteger() + 1;
    });
  } else {
    p.server = ChooseProjectServer(db, request.server);
    p.repository = LeastUsedRepository(db);
    // A main project goes after the highest OrdNo among main projects: 7 gives 8.
    db.SetSQL("select coalesce(max(OrdNo), 0) from tblProject where PNo=No");
    ord_no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
  }
  const Owner owner = FindOwner(db, request.owner_id);
  p.owner_no = owner.no;
  p.owner_id = owner.id;

  db.SetSQL("select coalesce(max(No), 0) from tblProject");
  // Counts up from past the highest number and skips any number whose folder is still on disk.
  // With a highest of 41 and a leftover folder for 42, the project gets 43.
  int64_t no = db.ReadInt64().value_or(0) + 1;
  // A leftover folder of a project whose row is gone keeps its number taken.
  while (layout != nullptr && no <= INT32_MAX &&
         FolderExists(ProjectFolder(*layout, static_cast<int32_t>(no),
                                    request.group.value_or(static_cast<int32_t>(no))))) {
    ++no;
  }
  if (no > INT32_MAX) throw ProjectRefused("The project numbers are used up");
  p.no = static_cast<int32_t>(no);
  // A main project is its own group, so PNo equals its number.
  if (!request.group) p.group = p.no;
  InsertProjectRow(db, p, ord_no, child_ord_no);

  if (layout != nullptr && p.IsMain()) {
    // Made before the commit, so a project whose folder cannot be made does
    // not come to exist; an empty folder left by a failed commit only
    // keeps its number from being used.
    made = layout->GroupDir(p.no);
    if (!SaveMaxNo(made, 0)) {
      throw std::runtime_error("Cannot make the project's folder " + layout->GroupDir(p.no));
    }
  }
  return p;
}

std::optional<ProjectSummary> ReadProjectForUpdate(TDBControl& db, int32_t no) {
  std::optional<ProjectSummary> project;
  db.SetSQL(std::string(kSummaryColumns) + " where No=:NO for update");
  db.SetParam("NO", no);
  db.ReadFirstRow([&project](const DbRow& row) { project = ReadSummary(row); });
  // Project 0 is refused even when its row exists.
  if (!project || no == kCoordinateNo) {
    throw ProjectRefused("There is no project #" + std::to_string(no) + " (see the project list)");
  }
  return project;
}

}  // namespace

// Refuses names that are empty, longer than 255 bytes, or that contain any byte below 0x20, DEL,
// "/" or "\". Bytes from 0x80 up pass, so UTF-8 names are allowed.
std::string ProjectNameProblem(const std::string& name) {
  if (name.empty()) return "A project needs a name";
  if (name.size() > kMaxNameBytes) return "A project name holds at most 255 bytes";
  for (const char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "\"" + name + "\" cannot be a project name: no \"/\", \"\\\" or control characters";
    }
  }
  return {};
}

ProjectSummary CreateProject(TDBControl& db, const NewProject& project, const LogStoreLayout* layout) {
  // The names lock spans every retry: it is taken before the first transaction and released after
  // the last one.
  const ProjectNamesLock names(db);
  return RunChange(db, [&] {
    std::string made;  // the folder this attempt made, gone again when it fails
    try {
      return CreateOnce(db, project, layout, made);
    } catch (...) {
      std::error_code ignored;
      // remove_all with an error_code never throws here, so the original exception is what gets
      // rethrown.
      if (!made.empty()) std::filesystem::remove_all(made, ignored);
      throw;
    }
  });
}

std::vector<ProjectSummary> ListProjects(TDBControl& db) {
  // Lists each group's main project with its sub-projects beside it, by the shared OrdNo and then
  // ChildOrdNo.
  db.SetSQL(std::string(kSummaryColumns) + " where No<>:COORD order by OrdNo, ChildOrdNo, No");
  db.SetParam("COORD", kCoordinateNo);
  std::vector<ProjectSummary> projects;
  db.ForEachRow([&projects](const DbRow& row) { projects.push_back(ReadSummary(row)); });
  return projects;
}

std::optional<ProjectSummary> ReadProject(TDBControl& db, int32_t no) {
  std::optional<ProjectSummary> project;
  db.SetSQL(std::string(kSummaryColumns) + " where No=:NO");
  db.SetParam("NO", no);
  db.ReadFirstRow([&project](const DbRow& row) { project = ReadSummary(row); });
  return project;
}

ProjectSummary RenameProject(TDBControl& db, int32_t no, const std::string& name) {
  const ProjectNamesLock names(db);
  return RunChange(db, [&] {
    // ReadProjectForUpdate throws rather than returning empty, so the dereference always has a
    // value.
    ProjectSummary project = *ReadProjectForUpdate(db, no);
    CheckNameFree(db, name, no);
    db.SetSQL("update tblProject set Name=:NAME where No=:NO");
    db.SetParam("NAME", name);
    db.SetParam("NO", no);
    db.ExecSQL();
    project.name = name;
    return project;
  });
}

ProjectSummary EnableProject(TDBControl& db, int32_t no, bool enabled) {
  // Takes no names lock, since enabling leaves the name untouched.
  return RunChange(db, [&] {
    ProjectSummary project = *ReadProjectForUpdate(db, no);
    db.SetSQL("update tblProject set ProjEnabled=:FLAG where No=:NO");
    db.SetParam("FLAG", enabled);
    db.SetParam("NO", no);
    db.ExecSQL();
    project.enabled = enabled;
    return project;
  });
}

// Every column except number, placement, name, owner, servers and the enabled flag takes the
// defaults of a fresh TTaskInfoData. LogDate and UsersDate share one current time, and LogCount
// starts at 0.
void InsertProjectRow(TDBControl& db, const ProjectSummary& p, int32_t ord_no, int32_t child_ord_no) {
  const TTaskInfoData fresh;
  db.SetSQL("insert into tblProject(No,PNo,OrdNo,ChildOrdNo,Name");
  db.AddSQL(",OwnerNo,OwnerID,IsGroupOwner,CoordinatorNo,CoordinatorID,CopyOwner");
  db.AddSQL(",StartDate,EndDate,UseWorkingDays,WorkingDays,UseActual,ActualDate,ActualDays");
  db.AddSQL(",Color,BgColor,LogDate,LogCount,ShowNo,ShowDate,GantType");
  db.AddSQL(",UsersDate,ProjSvrNo,RepoSvrNo,ProjEnabled");
  db.AddSQL(
      ",UseClassID,ClassID,StatusIcon,SupportIcon,FormulaFields,LogExpire,VirtualIcon,DefaultNodeStatus)");
  db.AddSQL("values (:NO,:PNO,:ORDNO,:CHILDORD,:NAME");
  db.AddSQL(",:OWNERNO,:OWNERID,:GRPOWNER,:COORDNO,:COORDID,:COPYOWNER");
  db.AddSQL(",:START,:END,:USEWORKDAYS,:WORKDAYS,:USEACTUAL,:ACTUAL,:ACTDAYS");
  db.AddSQL(",:COLOR,:BGCOLOR,:LOGDATE,0,:SHOWNO,:SHOWDATE,:GANTTYPE");
  db.AddSQL(",:LOGDATE,:PROJSVRNO,:REPOSVRNO,:ENABLED");
  db.AddSQL(",:USECLASSID,:CLASSID,:STATUSICON,:SUPPORTICON,:FORMULA,:LOGEXPIRE,:VIRTUAL,:NODESTATE)");
  db.SetParam("NO", p.no);
  db.SetParam("PNO", p.group);
  db.SetParam("ORDNO", ord_no);
  db.SetParam("CHILDORD", child_ord_no);
  db.SetParam("NAME", p.name);
  db.SetParam("OWNERNO", p.owner_no);
  db.SetParam("OWNERID", p.owner_id);
  db.SetParam("GRPOWNER", false);
  db.SetParam("COORDNO", fresh.CoordinatorNo);
  db.SetParam("COORDID", fresh.CoordinatorID);
  db.SetParam("COPYOWNER", fresh.CopyOwner);
  db.SetParam("START", fresh.StartDate);
  db.SetParam("END", fresh.EndDate);
  db.SetParam("USEWORKDAYS", fresh.UseWorkingDays);
  db.SetParam("WORKDAYS", static_cast<int32_t>(fresh.WorkingDays));
  db.SetParam("USEACTUAL", fresh.UseActual);
  db.SetParam("ACTUAL", fresh.ActualDate);
  db.SetParam("ACTDAYS", static_cast<int32_t>(fresh.ActualDays));
  db.SetParam("COLOR", fresh.Color);
  db.SetParam("BGCOLOR", fresh.BgColor);
  db.SetParam("LOGDATE", DateTime::Now());
  db.SetParam("SHOWNO", fresh.ShowNo);
  db.SetParam("SHOWDATE", static_cast<int32_t>(fresh.ShowDate));
  db.SetParam("GANTTYPE", static_cast<int32_t>(fresh.GantType));
  db.SetParam("PROJSVRNO", p.server);
  db.SetParam("REPOSVRNO", p.repository);
  db.SetParam("ENABLED", p.enabled);
  db.SetParam("USECLASSID", fresh.UseClassID);
  db.SetParam("CLASSID", fresh.ClassID);
  db.SetParam("STATUSICON", static_cast<int32_t>(fresh.StatusIcon));
  db.SetParam("SUPPORTICON", static_cast<int32_t>(fresh.SupportIcon));
  db.SetParam("FORMULA", fresh.FormulaFields);
  db.SetParam("LOGEXPIRE", fresh.LogExpire);
  db.SetParam("VIRTUAL", fresh.VirtualIcon);
  db.SetParam("NODESTATE", static_cast<int32_t>(fresh.DefaultNodeStatus));
  db.ExecSQL();
}

}  // namespace ksl
