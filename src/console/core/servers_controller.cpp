/*
 * Thin wrappers that hand each Servers-dialog database step to the borrowed ConsoleDbRunner as a
 * lambda. Call waits and returns a DbValue, Do waits and returns a DbOutcome, and Start returns at
 * once and reports through a callback. Every lambda captures its arguments by value, so they stay
 * valid while the runner executes them away from the caller's stack.
 */
#include "console/core/servers_controller.h"

#include "shared/fileutil.h"
#include "store/log_store.h"

namespace ksl {

std::string ServiceLogStoreRoot(const TServerConfig& project) { return LogStoreRoot(project); }

// The folder constant is appended after AddBackslash, giving the "<data>/Container_Logs/" form.
std::string LogStoreRootIn(const std::string& data_folder) {
  return AddBackslash(data_folder) + kContainerLogsFolder;
}

DbValue<ServersSnapshot> ServersController::Read() {
  return db_.Call<ServersSnapshot>([](TDBControl& db) {
    return ServersSnapshot{ReadServers(db), ReadProjects(db)};
  });
}

DbValue<PendingSaved> ServersController::SavePending(std::vector<ServerRow> placeholders, bool coordinate) {
  return db_.Call<PendingSaved>([placeholders = std::move(placeholders), coordinate](TDBControl& db) {
    return SavePendingServers(db, placeholders, coordinate);
  });
}

DbValue<ServerRow> ServersController::Add(int32_t type, const std::string& address, int32_t port) {
  return db_.Call<ServerRow>(
      [type, address, port](TDBControl& db) { return AddServer(db, type, address, port); });
}

DbValue<ServerRow> ServersController::Change(const ServerRow& row) {
  return db_.Call<ServerRow>([row](TDBControl& db) {
    // The row is returned as passed in, not read back from the database.
    ChangeServer(db, row.No, row.Address, row.Port);
    return row;
  });
}

DbValue<ServerRow> ServersController::ReplaceMain(const std::string& address, int32_t port) {
  return db_.Call<ServerRow>(
      [address, port](TDBControl& db) { return ReplaceMainServer(db, address, port); });
}

DbValue<bool> ServersController::Delete(int32_t no) {
  return db_.Call<bool>([no](TDBControl& db) { return DeleteServer(db, no); });
}

DbOutcome ServersController::SetEnabled(int32_t project, bool enabled) {
  return db_.Do([project, enabled](TDBControl& db) { SetProjectEnabled(db, project, enabled); });
}

DbOutcome ServersController::MoveRepositories(int32_t project, int32_t server) {
  // The ksl:: prefix is needed because inside a member function the unqualified name would find
  // this member rather than the free function; CreateProject and RenameProject below rely on it
  // the same way.
  return db_.Do([project, server](TDBControl& db) { ksl::MoveRepositories(db, project, server); });
}

DbValue<ProjectSummary> ServersController::CreateProject(const NewProject& project,
                                                         const std::string& store_root) {
  return db_.Call<ProjectSummary>([project, store_root](TDBControl& db) {
    // An empty root passes no layout; otherwise the layout is built inside the lambda and lives
    // only for that call.
    if (store_root.empty()) return ksl::CreateProject(db, project, nullptr);
    const LogStoreLayout layout(store_root);
    return ksl::CreateProject(db, project, &layout);
  });
}

DbValue<ProjectSummary> ServersController::RenameProject(int32_t project, const std::string& name) {
  return db_.Call<ProjectSummary>(
      [project, name](TDBControl& db) { return ksl::RenameProject(db, project, name); });
}

void ServersController::MoveGroup(const GroupMove& move, std::function<void(GroupMoveOutcome)> done) {
  db_.Start<GroupMoveOutcome>([move](TDBControl& db) { return MoveProjectGroup(db, move); },
                              [done = std::move(done)](DbValue<GroupMoveOutcome> outcome) {
                                // `done` always receives a GroupMoveOutcome; on a database failure
                                // the runner's error text is copied into its problem, so the
                                // caller checks a single field.
                                if (!outcome.Ok()) outcome.value.problem = outcome.error;
                                done(std::move(outcome.value));
                              });
}

}  // namespace ksl
