// An online backup. The database dump and the copy of the log store must
// show one moment: every log row of the dump has its files, and no file is
// in the copy without its row. The service changes logs in transactions that
// touch the log, container or project table before they move any file of the
// store, stamps the container's LogDate and the log's LastUp, replaces files
// only by rename (never in place), and places a new log's folder just after
// the commit. So:
//
//  1. First pass, writers running: the store is hard-linked into the archive.
//  2. One connection takes a write lock on the three tables. It is granted
//     once every change that touched them has ended, and from then on every
//     new change waits at its first statement: no change is half-done.
//  3. A second connection starts a consistent snapshot, and the dump tool
//     starts its own, asked to dump the log table first: once it is seen
//     waiting for that table, its snapshot has begun.
//  4. Catching up, still holding: the folders of logs changed since shortly
//     before the first pass (found through the containers' LogDate and the
//     logs' LastUp), container folders the first pass missed, every number
//     file, and the staged folders of logs committed just before the lock.
//     Only this is done while writers wait, so they wait for the changes of
//     the last moments, not for the whole store.
//  5. The lock goes. The snapshot's rows decide: a staged folder of a
//     committed log takes its place, folders without a row (deleted since
//     the first pass, or strays of the live store) are left out.
// The archive is built as DIR.partial and renamed to DIR when complete.
//
// On a database cluster a table lock holds on its own node only, and the
// services may write through any node. So the hold of step 2 is taken on
// every member: first on the others, then, once the chosen node (the first
// of the settings' hosts that answers) has applied everything they
// committed, on the chosen one, where the snapshot and the dump are taken.
// From then on no node accepts a change of the three tables, so the chosen
// node's snapshot is the whole cluster's. Every held node is desynced first:
// a node whose applier waits behind the hold must not stop the cluster by
// flow control.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "admin/admin.h"
#include "admin/db_tools.h"
#include "admin/log_index.h"
#include "admin/progress.h"
#include "admin/tree_copy.h"
#include "db/dbcontrol.h"
#include "net/service_host.h"
#include "shared/config.h"
#include "shared/datetime.h"
#include "shared/fileutil.h"
#include "shared/services.h"
#include "store/attachments.h"
#include "store/log_store.h"

namespace ksl::admin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDumpStartSeconds = 60;
constexpr const char* kLogTable = "tbltasklog";

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Deletes a folder tree when the scope ends, unless kept.
class FolderGuard {
 public:
  explicit FolderGuard(std::string path) : path_(std::move(path)) {}
  ~FolderGuard() {
    if (!path_.empty() && FolderExists(path_)) DeleteFolderTree(path_);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// The write lock of step 1; released when the scope ends at the latest.
class TableHold {
 public:
  TableHold(TDBControl& db, int wait_seconds) : db_(db) {
    db_.SetSQL("set session lock_wait_timeout=" + std::to_string(wait_seconds));
    db_.ExecSQL();
    db_.SetSQL("lock tables tblTaskLog write, tblTask write, tblProject write");
    try {
      db_.ExecSQL();
    } catch (const DbError& e) {
      throw DbError("The database did not let the backup hold the log tables (" + std::string(e.what()) +
                        "); try again when the services are less busy",
                    e.Code());
    }
    held_ = true;
  }
  ~TableHold() { Release(); }
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;

  void Release() {
    if (!held_) return;
    held_ = false;
    try {
      db_.SetSQL("unlock tables");
      db_.ExecSQL();
    } catch (const DbError&) {
      db_.Disconnect();  // the server drops the lock with the connection
    }
  }

 private:
  TDBControl& db_;
  bool held_ = false;
};

// A node's status variable; "" when the server has none.
std::string StatusValue(TDBControl& db, const std::string& name) {
  db.SetSQL("select variable_value from information_schema.global_status where variable_name=:NAME");
  db.SetParam("NAME", name);
  std::string value;
  db.ForEachRow([&value](const DbRow& row) { value = row[0].AsString(); });
  return value;
}

std::vector<std::string> SplitCommas(const std::string& list) {
  std::vector<std::string> items;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    if (comma > from) items.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return items;
}

// A node's address a client can use: "host:port" with a real host.
bool UsableAddress(const std::string& text) {
  try {
    const DbAddress address = ParseDbHost(text);
    return address.port != 0 && !address.host.empty() && address.host != "AUTO" && address.host != "0.0.0.0";
  } catch (const DbError&) {
    return false;
  }
}

// A cluster as the backup's node sees it.
struct ClusterView {
  std::vector<std::string> addresses;  // of every member, as the cluster tells them or DBH lists them
  int size = 0;
  std::string uuid;  // wsrep_cluster_state_uuid
};

// The cluster when the server is a node of one (in the primary component
// and synced), nothing for a single server. The members' addresses are the
// ones the cluster tells (wsrep_incoming_addresses) or else the hosts of
// `dbh`. Throws std::runtime_error for a node that cannot serve as the
// backup's.
std::optional<ClusterView> ReadCluster(TDBControl& db, const std::string& dbh) {
  if (StatusValue(db, "wsrep_cluster_status").empty()) return std::nullopt;
  db.SetSQL("select @@global.wsrep_on");
  if (db.ReadInt64().value_or(0) == 0) return std::nullopt;
  const std::string node = db.ConnectedHost();
  if (StatusValue(db, "wsrep_cluster_status") != "Primary" ||
      StatusValue(db, "wsrep_local_state_comment") != "Synced") {
    throw std::runtime_error("The cluster node " + node +
                             " is not a synced member of the cluster; back up from another node (list it "
                             "first in the database host setting) or try again later");
  }
  ClusterView view;
  view.size = std::atoi(StatusValue(db, "wsrep_cluster_size").c_str());
  view.uuid = StatusValue(db, "wsrep_cluster_state_uuid");
  view.addresses = SplitCommas(StatusValue(db, "wsrep_incoming_addresses"));
  if (static_cast<int>(view.addresses.size()) != view.size ||
      !std::all_of(view.addresses.begin(), view.addresses.end(), UsableAddress)) {
    view.addresses = SplitCommas(dbh);
  }
  if (static_cast<int>(view.addresses.size()) != view.size) {
    throw std::runtime_error("The cluster of " + node + " has " + std::to_string(view.size) +
                             " nodes, and the backup must hold each: list every node in the database host "
                             "setting, or set wsrep_node_incoming_address on each node");
  }
  return view;
}

// Whether two "host:port" texts name one server.
bool SameAddress(const std::string& a, const std::string& b) {
  try {
    DbAddress x = ParseDbHost(a);
    DbAddress y = ParseDbHost(b);
    for (DbAddress* d : {&x, &y}) {
      if (d->host == "localhost" || d->host == "::1") d->host = "127.0.0.1";
      if (d->port == 0) d->port = 3306;
    }
    return x == y;
  } catch (const DbError&) {
    return a == b;
  }
}

// A cluster node desynced for the backup's hold: its reads no longer wait for
// its applier, which may wait behind the hold, and the cluster does not wait
// for it either. Synced again when the object goes.
class Desynced {
 public:
  explicit Desynced(TDBControl& db) : db_(db) {
    db_.SetSQL("set session wsrep_sync_wait=0");
    db_.ExecSQL();
    db_.SetSQL("set global wsrep_desync=ON");
    try {
      db_.ExecSQL();
    } catch (const DbError& e) {
      throw DbError("The backup cannot desync the cluster node " + db_.ConnectedHost() + " (" + e.what() +
                        "); its database user needs the right to set global variables",
                    e.Code());
    }
  }
  ~Desynced() {
    try {
      db_.SetSQL("set global wsrep_desync=OFF");
      db_.ExecSQL();
    } catch (const std::exception& e) {
      std::fprintf(
          stderr,
          "Warning: the cluster node %s stays desynced (%s): run \"SET GLOBAL wsrep_desync=OFF\" there\n",
          db_.ConnectedHost().c_str(), e.what());
    }
  }
  Desynced(const Desynced&) = delete;
  Desynced& operator=(const Desynced&) = delete;

 private:
  TDBControl& db_;
};

// Another member of the cluster held: desynced, then its tables locked;
// unlocked, then synced again, when it goes.
struct MemberHold {
  MemberHold(const DbSettings& settings, const std::string& cluster_uuid, int wait_seconds) : db(settings) {
    db.Connect();
    if (StatusValue(db, "wsrep_cluster_state_uuid") != cluster_uuid) {
      throw std::runtime_error("The database server at " + settings.host +
                               " is not a node of the backup's cluster: list only its nodes in the database "
                               "host setting");
    }
    desynced.emplace(db);
    hold.emplace(db, wait_seconds);
  }
  TDBControl db;
  std::optional<Desynced> desynced;
  std::optional<TableHold> hold;
};

std::vector<std::string> ReadTableNames(TDBControl& db, const std::string& database) {
  db.SetSQL("select TABLE_NAME from information_schema.TABLES");
  db.AddSQL("where TABLE_SCHEMA=:DB and TABLE_TYPE='BASE TABLE' order by TABLE_NAME");
  db.SetParam("DB", database);
  std::vector<std::string> names;
  db.ForEachRow([&names](const DbRow& row) { names.push_back(row[0].AsString()); });
  return names;
}

// The highest connection number the server has given out so far: the dump
// tool's connection, made later, gets a higher one.
int64_t LastConnectionId(TDBControl& db) {
  db.SetSQL("select max(ID) from information_schema.PROCESSLIST");
  return db.ReadInt64().value_or(0);
}

// Waits until the dump tool's connection (newer than `after`) waits for the
// held log table in one of the statements it reads a table with: its
// snapshot began while the hold was on.
void AwaitDumpSnapshot(TDBControl& db, ToolProcess& dump, int64_t after, const std::string& err) {
  const auto start = Clock::now();
  const std::string table = std::string("`") + kLogTable + "`";
  for (;;) {
    if (!dump.Running()) throw std::runtime_error("The dump tool stopped early: " + ToolErrors(err));
    db.SetSQL("select count(*) from information_schema.PROCESSLIST");
    db.AddSQL("where ID>:AFTER and STATE like 'Waiting for table metadata lock'");
    db.AddSQL("and (INFO like :SHOW or INFO like :SELECT)");
    db.SetParam("AFTER", after);
    db.SetParam("SHOW", "show create table " + table);
    db.SetParam("SELECT", "SELECT /*!40001 SQL\\_NO\\_CACHE */ % FROM " + table);
    if (db.ReadInt64().value_or(0) > 0) return;
    if (Since(start) > kDumpStartSeconds) {
      throw std::runtime_error("The dump tool did not begin its snapshot within " +
                               std::to_string(kDumpStartSeconds) + " s: " + ToolErrors(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Step 5 for the staged folders: each of a committed log whose folder the
// walk did not find takes its place. Returns how many did.
int64_t PlacePending(const std::string& pending, const LogIndex& index, const LogStoreLayout& store) {
  int64_t placed = 0;
  StringList folders;
  ListSubfolders(pending, folders);
  for (const std::string& folder : folders) {
    const std::string path = WithoutSlash(folder);
    const std::optional<LogRef> staged = ParseNewLogName(path.substr(path.rfind('/') + 1));
    if (!staged) continue;
    const std::optional<ContainerRef> at = index.Container(staged->at.project, staged->at.container);
    if (!at || at->group != staged->at.group || !index.HasLog({*at, staged->log})) continue;
    const std::string target = WithoutSlash(store.LogDir({*at, staged->log}));
    if (FolderExists(target)) continue;
    if (!ForceFolder(target.substr(0, target.rfind('/') + 1))) {
      throw std::runtime_error("Cannot create the folder of " + target + ": " + OsError(errno));
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
      if (errno != EXDEV) {
        std::string message = "Cannot place " + path;
        message += " at " + target + ": " + OsError(errno);
        throw std::runtime_error(message);
      }
      CopyTree(path, target, nullptr);  // staged beside the live store, the archive elsewhere
    }
    ++placed;
  }
  return placed;
}

// Step 5 for the strays: what no row of the snapshot accounts for leaves the
// copy. Returns how many entries went.
int64_t LeaveOutStrays(StoreReport& report) {
  int64_t gone = 0;
  std::erase_if(report.found, [&gone](const Disagreement& d) {
    if (d.kind == Finding::kFolderWithoutRow) {
      DeleteFolderTree(WithoutSlash(d.path));
    } else if (d.kind == Finding::kFileWithoutRow) {
      ::unlink(d.path.c_str());
    } else {
      return false;
    }
    ++gone;
    return true;
  });
  return gone;
}

// Makes `copy` a link of `live` again (or removes it when `live` is gone).
void Relink(const std::string& live, const std::string& copy) {
  if (::unlink(copy.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("Cannot remove " + copy + ": " + OsError(errno));
  }
  if (::link(live.c_str(), copy.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("Cannot link " + live + " to " + copy + ": " + OsError(errno));
  }
}

// The same for a folder tree.
void RelinkFolder(const std::string& live, const std::string& copy) {
  const std::string target = WithoutSlash(copy);
  if (FolderExists(target)) DeleteFolderTree(target);
  if (!FolderExists(WithoutSlash(live))) return;
  if (!ForceFolder(target.substr(0, target.rfind('/') + 1))) {
    throw std::runtime_error("Cannot create the folder of " + target + ": " + OsError(errno));
  }
  LinkTree(WithoutSlash(live), target);
}

// Step 4, on the connection that holds the tables (the only one that may
// read them meanwhile). Returns the log folders linked again.
int64_t CatchUp(TDBControl& held, const std::string& root, const std::string& links, DateTime since) {
  const LogStoreLayout live(root);
  const LogStoreLayout copy(links);
  std::map<int32_t, int32_t> groups;
  std::vector<ContainerRef> containers;
  held.SetSQL("select No, PNo from tblProject");
  held.ForEachRow([&](const DbRow& row) {
    groups[row[0].AsInteger()] = row[1].AsInteger();
    containers.push_back({row[1].AsInteger(), row[0].AsInteger(), 0});
  });
  held.SetSQL("select PrjNo, No from tblTask");
  held.ForEachRow([&](const DbRow& row) {
    const auto group = groups.find(row[0].AsInteger());
    if (group != groups.end()) containers.push_back({group->second, row[0].AsInteger(), row[1].AsInteger()});
  });
  std::set<int32_t> group_folders;
  for (const ContainerRef& ref : containers) {
    group_folders.insert(ref.group);
    const std::string live_dir = live.ContainerDir(ref);
    if (!FolderExists(WithoutSlash(live_dir))) continue;
    if (!FolderExists(WithoutSlash(copy.ContainerDir(ref)))) {
      RelinkFolder(live_dir, copy.ContainerDir(ref));  // moved here, or new, since the first pass
    } else {
      Relink(NumberFilePath(live_dir), NumberFilePath(copy.ContainerDir(ref)));
    }
  }
  for (const int32_t group : group_folders) {
    if (FolderExists(WithoutSlash(live.GroupDir(group)))) {
      ForceFolder(copy.GroupDir(group));
      Relink(NumberFilePath(live.GroupDir(group)), NumberFilePath(copy.GroupDir(group)));
    }
  }

  // Every change of a log stamps its container: only the containers stamped
  // since then can hold a changed log.
  std::vector<ContainerRef> stamped;
  held.SetSQL("select No, PNo from tblProject where LogDate>=:SINCE");
  held.SetParam("SINCE", since);
  held.ForEachRow([&](const DbRow& row) { stamped.push_back({row[1].AsInteger(), row[0].AsInteger(), 0}); });
  held.SetSQL("select PrjNo, No from tblTask where LogDate>=:SINCE");
  held.SetParam("SINCE", since);
  held.ForEachRow([&](const DbRow& row) {
    const auto group = groups.find(row[0].AsInteger());
    if (group != groups.end()) stamped.push_back({group->second, row[0].AsInteger(), row[1].AsInteger()});
  });
  int64_t relinked = 0;
  for (const ContainerRef& at : stamped) {
    std::vector<int32_t> logs;
    held.SetSQL("select No from tblTaskLog where PrjNo=:PRJNO and TaskNo=:TASKNO and LastUp>=:SINCE");
    held.SetParam("PRJNO", at.project);
    held.SetParam("TASKNO", at.container);
    held.SetParam("SINCE", since);
    held.ForEachRow([&logs](const DbRow& row) { logs.push_back(row[0].AsInteger()); });
    for (const int32_t log : logs) {
      RelinkFolder(live.LogDir({at, log}), copy.LogDir({at, log}));
      ++relinked;
    }
  }
  return relinked;
}

// Every regular file directly in `from` (the configuration folder holds the
// services' files, the gateway's and whatever else an administrator keeps
// there; the main service's data folder its distribution files beside the
// log store's folder).
void CopyFolderFiles(const std::string& from, const std::string& target) {
  if (!ForceFolder(target)) throw std::runtime_error("Cannot create " + target);
  StringList names;
  ListFileNames(from, names);
  for (const std::string& name : names) CopyFileKeepingDate(AddBackslash(from) + name, target + name);
}

}  // namespace

BackupResult Backup(const TSvrPrjConfig& config, const BackupOptions& options) {
  const auto start = Clock::now();
  BackupResult result;
  const std::string final_dir = WithoutSlash(options.dir);
  if (final_dir.empty()) throw std::runtime_error("No backup folder given");
  struct stat st {};
  if (::lstat(final_dir.c_str(), &st) == 0) {
    throw std::runtime_error("The backup folder " + final_dir + " exists already: name a new one");
  }
  const std::string work = final_dir + ".partial";
  if (::lstat(work.c_str(), &st) == 0) {
    throw std::runtime_error("An unfinished backup lies in " + work +
                             ": delete it, then run the backup again");
  }
  if (::mkdir(work.c_str(), 0700) != 0)
    throw std::runtime_error("Cannot create " + work + ": " + OsError(errno));
  FolderGuard work_guard(work);

  DbSettings settings = DbSettings::FromConfig(config);
  const std::string database = settings.database;
  QuotedDbName(database);
  TDBControl snap_db(settings);
  snap_db.Connect();
  // On a cluster, everything of the backup's own goes to the node it reached.
  const std::optional<ClusterView> cluster = ReadCluster(snap_db, settings.host);
  if (cluster) {
    settings.host = snap_db.ConnectedHost();
    result.node = settings.host;
    result.cluster_members = cluster->size;
  }
  ClientOptionFile option_file(settings);
  DbSettings hold_settings = settings;
  // The lock may wait for the changes in flight; the client must wait longer.
  hold_settings.read_timeout_s =
      std::max<unsigned>(settings.read_timeout_s, static_cast<unsigned>(options.hold_wait_seconds) + 30);
  TDBControl hold_db(hold_settings);
  hold_db.Connect();

  std::vector<std::string> tables = ReadTableNames(snap_db, database);
  const auto log_table = std::find(tables.begin(), tables.end(), kLogTable);
  if (log_table == tables.end()) {
    throw std::runtime_error("The database " + database + " has no log table: is it the suite's database?");
  }
  std::rotate(tables.begin(), log_table, log_table + 1);
  std::vector<std::string> argv = {"mariadb-dump",
                                   "--defaults-extra-file=" + option_file.Path(),
                                   "--single-transaction",
                                   "--default-character-set=latin1",
                                   "--triggers",
                                   "--skip-dump-date",
                                   database};
  for (const std::string& table : tables) {
    if (!SafeDbName(table))
      throw std::runtime_error("The database holds a table with an unusable name: " + table);
    argv.push_back(table);
  }

  CopyFolderFiles(config.ConfigDir(), AddBackslash(work) + kArchiveConf);
  CopyFolderFiles(TSvrMainConfig(config.ProgramDir()).data_dir, AddBackslash(work) + kArchiveDist);
  const std::string root = WithoutSlash(LogStoreRoot(config));
  const std::string store = AddBackslash(work) + kArchiveStore;
  const bool have_store = FolderExists(root);
  // Links must lie on the store's file system; a backup elsewhere links
  // beside the store first and copies once the writers run again.
  const bool link_in_place = !have_store || (!options.copy && SameFileSystem(root, work));
  result.shares_blocks = have_store && link_in_place;
  const std::string links =
      link_in_place ? WithoutSlash(store)
                    : AddBackslash(config.data_dir) + ".kestradmin-links-" + std::to_string(::getpid());
  // Beside the links, and outside the archive's store.
  const std::string pending = link_in_place ? AddBackslash(work) + ".pending" : links + ".pending";
  FolderGuard links_guard(link_in_place ? "" : links);
  FolderGuard pending_guard(pending);
  const std::string dump_err = option_file.Scratch("dump.err");

  // Step 1: the first pass, while the writers run.
  const DateTime since = DateTime::Now().AddMillis(-int64_t{options.change_slack_seconds} * 1000);
  if (have_store) {
    result.first_pass = LinkTree(root, links, {"Staging", "Trash"});
  } else {
    ForceFolder(links);
  }

  if (options.after_first_pass) options.after_first_pass();

  std::unique_ptr<ToolProcess> dump;
  DateTime snapshot_time;
  {
    const auto hold_start = Clock::now();
    std::vector<std::unique_ptr<MemberHold>> others;
    std::optional<Desynced> desynced;
    if (cluster) {
      for (const std::string& member : cluster->addresses) {
        if (SameAddress(member, settings.host)) continue;
        DbSettings other = hold_settings;
        other.host = member;
        others.push_back(std::make_unique<MemberHold>(other, cluster->uuid, options.hold_wait_seconds));
      }
      if (static_cast<int>(others.size()) + 1 != cluster->size) {
        throw std::runtime_error("The backup's node " + settings.host + " is not among the cluster's nodes " +
                                 "it was given; list it in the database host setting as it is reached");
      }
      // What the others committed before their hold, applied here too.
      hold_db.SetSQL("set session wsrep_sync_wait=1");
      hold_db.ExecSQL();
      hold_db.SetSQL("select count(*) from tblProject");
      hold_db.ReadInt64();
      desynced.emplace(hold_db);
    }
    TableHold hold(hold_db, options.hold_wait_seconds);
    const auto held_at = others.empty() ? Clock::now() : hold_start;
    snapshot_time = DateTime::Now();
    try {
      snap_db.SetSQL("set session transaction isolation level repeatable read");
      snap_db.ExecSQL();
      snap_db.SetSQL("start transaction with consistent snapshot");
      snap_db.ExecSQL();
      const int64_t before_dump = LastConnectionId(snap_db);
      dump = std::make_unique<ToolProcess>(argv, "", AddBackslash(work) + kDumpFile, dump_err);
      AwaitDumpSnapshot(snap_db, *dump, before_dump, dump_err);
      if (options.while_held) options.while_held();
      if (have_store) {
        const std::string staging = WithoutSlash(StagingDir(LogStoreLayout(root)));
        ForceFolder(pending);
        StringList staged;
        ListSubfolders(staging, staged);
        for (const std::string& folder : staged) {
          const std::string path = WithoutSlash(folder);
          const std::string name = path.substr(path.rfind('/') + 1);
          if (name.rfind(kNewLogPrefix, 0) == 0) LinkTree(path, AddBackslash(pending) + name);
        }
        result.relinked = CatchUp(hold_db, root, links, since);
      }
    } catch (...) {
      hold.Release();
      throw;
    }
    hold.Release();
    others.clear();
    result.held_seconds = Since(held_at);
  }

  const LogIndex index = ReadLogIndex(snap_db);
  snap_db.SetSQL("commit");
  snap_db.ExecSQL();
  hold_db.Disconnect();
  snap_db.Disconnect();

  if (!link_in_place) {
    Progress progress("Copying the log store", MeasureTree(links).bytes, options.on_terminal);
    CopyTree(links, WithoutSlash(store), &progress);
    DeleteFolderTree(links);
  }
  LogStoreLayout archive_store(store);
  result.placed = PlacePending(pending, index, archive_store);
  DeleteFolderTree(pending);
  result.store = CheckStore(index, store);
  result.left_out = LeaveOutStrays(result.store);

  const int dumped = dump->Wait();
  if (dumped != 0)
    throw std::runtime_error("The dump tool failed (" + std::to_string(dumped) +
                             "): " + ToolErrors(dump_err));
  if (!ReplaceFileContents(AddBackslash(work) + kIndexFile, FormatLogIndex(index), 0600)) {
    throw std::runtime_error("Cannot write " + AddBackslash(work) + kIndexFile + ": " + OsError(errno));
  }

  Manifest& m = result.manifest;
  m.version = kSuiteVersion;
  m.time = snapshot_time.Format("yyyy-mm-dd hh:nn:ss");
  m.database = database;
  m.projects = static_cast<int64_t>(index.groups.size());
  m.containers = static_cast<int64_t>(index.containers.size());
  m.logs = static_cast<int64_t>(index.logs.size());
  {
    Progress progress("Checksums", MeasureTree(work).bytes, options.on_terminal);
    m.files = ListArchiveFiles(work, &progress);
  }
  for (const ArchiveFile& f : m.files) {
    if (f.path.rfind(kArchiveStore, 0) != 0) continue;
    ++m.store_files;
    m.store_bytes += f.size;
  }
  if (!ReplaceFileContents(AddBackslash(work) + kManifestFile, FormatManifest(m), 0600)) {
    throw std::runtime_error("Cannot write the manifest in " + work + ": " + OsError(errno));
  }
  SyncFileSystem(work);
  if (::rename(work.c_str(), final_dir.c_str()) != 0) {
    throw std::runtime_error("Cannot rename " + work + " to " + final_dir + ": " + OsError(errno));
  }
  work_guard.Keep();
  for (Disagreement& d : result.store.found) {
    if (d.path.rfind(work, 0) == 0) d.path = final_dir + d.path.substr(work.size());
  }
  result.seconds = Since(start);
  return result;
}

}  // namespace ksl::admin
