#include "console/core/servers_controller.h"

#include "shared/fileutil.h"
#include "store/log_store.h"

namespace ksl {

std::string ServiceLogStoreRoot(const TServerConfig& project) { return LogStoreRoot(project); }

std::string LogStoreRootIn(const std::string& data_folder) {
  return AddBackslash(data_folder) + kContainerLogsFolder;
}

DbResult<ServersSnapshot> ServersController::Read() {
  return work_.Wait<ServersSnapshot>([](TDBControl& db) {
    return ServersSnapshot{ReadServers(db), ReadProjects(db)};
  });
}

DbResult<PendingSaved> ServersController::SavePending(std::vector<ServerRow> placeholders, bool coordinate) {
  return work_.Wait<PendingSaved>([placeholders = std::move(placeholders), coordinate](TDBControl& db) {
    return SavePendingServers(db, placeholders, coordinate);
  });
}

DbResult<ServerRow> ServersController::Add(int32_t type, const std::string& address, int32_t port) {
  return work_.Wait<ServerRow>(
      [type, address, port](TDBControl& db) { return AddServer(db, type, address, port); });
}

DbResult<ServerRow> ServersController::Change(const ServerRow& row) {
  return work_.Wait<ServerRow>([row](TDBControl& db) {
    ChangeServer(db, row.No, row.Address, row.Port);
    return row;
  });
}

DbResult<ServerRow> ServersController::ReplaceMain(const std::string& address, int32_t port) {
  return work_.Wait<ServerRow>(
      [address, port](TDBControl& db) { return ReplaceMainServer(db, address, port); });
}

DbResult<bool> ServersController::Delete(int32_t no) {
  return work_.Wait<bool>([no](TDBControl& db) { return DeleteServer(db, no); });
}

DbResult<DbNoValue> ServersController::SetEnabled(int32_t project, bool enabled) {
  return work_.Wait([project, enabled](TDBControl& db) { SetProjectEnabled(db, project, enabled); });
}

DbResult<DbNoValue> ServersController::MoveRepositories(int32_t project, int32_t server) {
  return work_.Wait([project, server](TDBControl& db) { ksl::MoveRepositories(db, project, server); });
}

DbResult<ProjectSummary> ServersController::CreateProject(const NewProject& project,
                                                          const std::string& store_root) {
  return work_.Wait<ProjectSummary>([project, store_root](TDBControl& db) {
    if (store_root.empty()) return ksl::CreateProject(db, project, nullptr);
    const LogStoreLayout layout(store_root);
    return ksl::CreateProject(db, project, &layout);
  });
}

DbResult<ProjectSummary> ServersController::RenameProject(int32_t project, const std::string& name) {
  return work_.Wait<ProjectSummary>(
      [project, name](TDBControl& db) { return ksl::RenameProject(db, project, name); });
}

void ServersController::MoveGroup(const GroupMove& move, std::function<void(GroupMoveOutcome)> done) {
  work_.Run<GroupMoveOutcome>([move](TDBControl& db) { return MoveProjectGroup(db, move); },
                              [done = std::move(done)](DbResult<GroupMoveOutcome> outcome) {
                                if (outcome.Ok()) {
                                  done(std::move(*outcome.value));
                                  return;
                                }
                                GroupMoveOutcome failed;
                                failed.problem = outcome.error;
                                done(std::move(failed));
                              });
}

}  // namespace ksl
