// What the Servers dialog asks of the database, run off the window's thread:
// the server list and the projects on it, the placeholders and project 0
// written by "Save", servers added, changed and deleted, projects enabled,
// disabled and moved (a project group with its log store).
//
// Borrows the window's ConsoleDbRunner: the synchronous calls wait with the
// owner's events processed; failures come back as the database's message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/servers_model.h"
#include "console/core/servers_store.h"
#include "store/projects.h"

namespace ksl {

class TServerConfig;

struct ServersSnapshot {
  std::vector<ServerRow> servers;
  std::vector<ProjectRow> projects;
};

// The log store root ("<data>/Container_Logs/") of a project service's
// configuration, and of a data folder as this machine reaches it.
std::string ServiceLogStoreRoot(const TServerConfig& project);
std::string LogStoreRootIn(const std::string& data_folder);

class ServersController {
 public:
  explicit ServersController(ConsoleDbRunner& db) : db_(db) {}

  DbValue<ServersSnapshot> Read();
  // The placeholders (their type, address and port) and project 0, in one
  // transaction (SavePendingServers).
  DbValue<PendingSaved> SavePending(std::vector<ServerRow> placeholders, bool coordinate);
  DbValue<ServerRow> Add(int32_t type, const std::string& address, int32_t port);
  DbValue<ServerRow> Change(const ServerRow& row);
  DbValue<ServerRow> ReplaceMain(const std::string& address, int32_t port);
  // False when a project still names the server.
  DbValue<bool> Delete(int32_t no);
  DbOutcome SetEnabled(int32_t project, bool enabled);
  DbOutcome MoveRepositories(int32_t project, int32_t server);
  // A new main project or sub-project (CreateProject); its group folder is
  // made under `store_root` when the project server's log store is reachable
  // from here (empty: the service makes it). A refusal (a taken name, an
  // unknown owner) comes back as its message.
  DbValue<ProjectSummary> CreateProject(const NewProject& project, const std::string& store_root);
  DbValue<ProjectSummary> RenameProject(int32_t project, const std::string& name);
  // Runs MoveProjectGroup and returns at once (ConsoleDbRunner::Start);
  // `done` on the owner's thread, a database failure as the outcome's
  // problem.
  void MoveGroup(const GroupMove& move, std::function<void(GroupMoveOutcome)> done);

 private:
  ConsoleDbRunner& db_;
};

}  // namespace ksl
