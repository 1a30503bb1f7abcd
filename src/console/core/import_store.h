// The import's create steps on the project service's own store: the
// containers through AddTask and the logs through AddTaskLog, with the
// project service's configuration (its database and its log store), while
// that service is stopped. Also the projects an import may go into.
//
// One StoreImportTarget per import, used by the import's worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/import_model.h"
#include "console/core/task_class_store.h"
#include "records/log.h"
#include "shared/config.h"
#include "store/attachments.h"
#include "store/containers.h"
#include "store/group_locks.h"
#include "store/log_store.h"

namespace ksl {

class TDBControl;
class TDBPool;
class ProjStore;
class StoreTx;
class TrashBin;
class TSvrPrjConfig;

// The projects (not project 0) kept by this machine's project server: the
// servers of kind 1 at a loopback address or `host_name`, on `port`.
std::vector<PrjItem> ReadImportProjects(TDBControl& db, int port, const std::string& host_name);

// The project's own level: number 0, its name, "name\" and "0|".
ImportContainer ProjectLevel(const PrjItem& project);

class StoreImportTarget final : public ImportTarget {
 public:
  // `service_stopped` is asked before each step. Throws DbError when the
  // database cannot be reached.
  StoreImportTarget(const TSvrPrjConfig& config, const PrjItem& project,
                    std::function<bool()> service_stopped);
  ~StoreImportTarget() override;

  bool ServiceStopped() override { return service_stopped_(); }
  std::optional<ImportContainer> AddContainer(const ImportContainer& parent,
                                              const std::string& name) override;
  bool AddLog(const ImportContainer& container, const ImportFolder& folder, bool move) override;
  std::optional<ImportContainer> AddContainerWithLog(const ImportContainer& parent,
                                                     const ImportFolder& folder, bool move,
                                                     bool& log_added) override;
  // Why the last AddLog failed (a file that could not be copied names its
  // path), or empty.
  std::string LastLogFailure() const override { return last_failure_; }
  // Puts everything the import wrote on disk (the log store's file system);
  // the logs are written without a flush each. Then deletes the sources of
  // the moved logs, which wait for it (also called after every batch of
  // them). False when the flush failed: those sources are kept.
  bool SyncLogStore() override;

 private:
  // A folder's files copied into an upload and moved into the store's
  // staging folder, waiting for the change that adds their log.
  struct StagedLog {
    std::unique_ptr<LogUpload> upload;
    TTaskLogHead head;
    std::string content;
    std::vector<std::string> sources;  // what a move deletes afterwards
  };
  // Throws std::runtime_error when the staging fails.
  std::optional<StagedLog> StageLog(const std::string& title_name, const ImportFolder& folder);
  bool InsertStagedLog(StoreTx& tx, TrashBin& trash, const ContainerRef& at, StagedLog& staged);
  void Placed(const StagedLog& staged, bool move);
  AddTaskInput ContainerInput(const ImportContainer& parent, const std::string& name) const;
  static ImportContainer ContainerAt(const ImportContainer& parent, const std::string& name, int32_t no);

  TSvrPrjConfig config_;  // a copy: the pool writes its size back
  PrjItem project_;
  std::function<bool()> service_stopped_;
  LogStoreLayout layout_;
  std::unique_ptr<TDBPool> pool_;
  GroupLocks lock_;  // the group locks of this process's store
  std::unique_ptr<ProjStore> store_;
  std::vector<std::string> moved_sources_;  // placed logs' sources, deleted after the next flush
  std::string last_failure_;
};

}  // namespace ksl
