/*
 * Reads the project list off the window's thread, handing the port and host name to
 * ReadImportProjects inside the runner's call.
 */
#include "console/core/import_controller.h"

#include "console/core/import_store.h"

namespace ksl {

DbValue<std::vector<PrjItem>> ImportController::ReadProjects(const std::string& host_name) {
  return db_.Call<std::vector<PrjItem>>(
      [port = port_, host_name](TDBControl& db) { return ReadImportProjects(db, port, host_name); });
}

}  // namespace ksl
