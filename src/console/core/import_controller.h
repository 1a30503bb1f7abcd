// What the import wizard asks of the database before an import starts, run
// off the window's thread: the projects this machine's project service
// keeps. (The import itself runs on the wizard's own worker.)
//
// Borrows a ConsoleDbRunner made from the project service's configuration;
// the call waits with the owner's events processed.
#pragma once

#include <string>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/task_class_store.h"

namespace ksl {

class ImportController {
 public:
  // `port`: the project service's port.
  ImportController(ConsoleDbRunner& db, int port) : db_(db), port_(port) {}

  // The projects (not project 0) of the project servers at a loopback
  // address or `host_name` on the service's port.
  DbValue<std::vector<PrjItem>> ReadProjects(const std::string& host_name);

 private:
  ConsoleDbRunner& db_;
  int port_;
};

}  // namespace ksl
