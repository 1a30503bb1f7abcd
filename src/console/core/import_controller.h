// What the import wizard asks of the database before an import starts, run
// off the window's thread: the projects this machine's project service
// keeps. (The import itself runs on the wizard's own worker.)
//
// Owner's thread only; the call waits with the owner's events processed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/core/console_db_work.h"
#include "console/core/task_class_store.h"

namespace ksl {

class TSvrPrjConfig;

class ImportController {
 public:
  // `project`: the project service's configuration (its database and port).
  explicit ImportController(const TSvrPrjConfig& project);

  void SetWaitHandler(std::function<void(bool waiting)> handler) { work_.SetWaitHandler(std::move(handler)); }

  // The projects (not project 0) of the project servers at a loopback
  // address or `host_name` on the service's port.
  DbResult<std::vector<PrjItem>> ReadProjects(const std::string& host_name);

 private:
  ConsoleDbWork work_;
  int port_;
};

}  // namespace ksl
